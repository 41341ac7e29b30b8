// The service folder (see folder.h), with the check's path rules.
#include "folder.h"

#include "check_paths.h"
#include "files.h"
#include "settings.h"
#include "win32.h"

#include <vector>

namespace vyx::ctl {
namespace {

bool endsInSeparator(const std::string& path) {
#ifdef _WIN32
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
#else
    return !path.empty() && path.back() == '/';
#endif
}

// A root ("C:\", "\", "/") keeps its separator: without it, it would be another folder.
bool isRoot(const std::string& path) {
    return path.size() == 1 || (path.size() == 3 && path[1] == ':');
}

// The path of vyxctl's own file; empty when the system does not give it.
std::string ownPath() {
    std::vector<char> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            return "";
        }
        if (n < buf.size()) {
            return std::string(buf.data(), n);
        }
        buf.resize(buf.size() * 2); // cut to fit: again, with room
    }
}

} // namespace

std::string serviceFolder(const std::string& given) {
    std::string folder = fullPath(given.empty() ? folderOf(ownPath()) : given);
    while (endsInSeparator(folder) && !isRoot(folder)) {
        folder.pop_back();
    }
    return folder;
}

std::string fileIn(const std::string& folder, const std::string& name) {
    return joinPath(folder, name);
}

bool readFolderSettings(const std::string& folder) {
    return readFolderProperties(folder) == 0;
}

std::int32_t readFolderProperties(const std::string& folder) {
    resetSettings();
    derivePropFilePath(fileIn(folder, "VYXService.exe").c_str());
    return readProperties();
}

PropertiesScan scanPropertiesFile() {
    PropertiesScan scan;
    if (std::FILE* file = openFile(settings.propFilePath.c_str(), FileUse::propertiesRead)) {
        scan = scanProperties(file, [](const PropertyLine&) {});
        std::fclose(file);
    }
    return scan;
}

} // namespace vyx::ctl
