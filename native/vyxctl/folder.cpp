// The service folder (see folder.h), with the check's path rules.
#include "folder.h"

#include "check_paths.h"
#include "files.h"
#include "settings.h"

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

// A path that names the service's program or its properties file rather
// than a folder: the folder it is in.
bool namesAFileOfTheService(const std::string& path) {
#ifdef _WIN32
    const std::size_t separator = path.find_last_of("\\/");
#else
    const std::size_t separator = path.find_last_of('/');
#endif
    const std::string name = lowerCase(separator == std::string::npos ? path : path.substr(separator + 1));
    return (name == "vyxservice.exe" || name == "vyxservice.dat") && !isDirectory(path);
}

} // namespace

std::string serviceFolder(const std::string& given) {
    std::string folder = fullPath(given.empty() ? folderOf(programFile()) : given);
    if (!given.empty() && namesAFileOfTheService(folder)) {
        folder = folderOf(folder);
    }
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
