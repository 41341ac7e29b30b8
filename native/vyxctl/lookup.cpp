// Finding a folder's service by name or by binary path (see lookup.h).
#include "lookup.h"

#include "advice.h"

#include "check.h"
#include "check_paths.h"
#include "cli.h"
#include "folder.h"
#include "manager.h"
#include "print.h"

#include <string_view>

namespace vyx::ctl {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A program path as the manager would start it: without a "\\?\" or "\??\"
// prefix ("\\?\UNC\server\share" is "\\server\share"), with ".exe" when its
// name has no extension, and in its long form where it names a file.
std::string asStarted(std::string path) {
    path = withoutLongPrefix(path);
    const std::size_t name = path.find_last_of("\\/");
    if (path.find('.', name == std::string::npos ? 0 : name + 1) == std::string::npos) {
        path += ".exe";
    }
#ifdef _WIN32
    char full[MAX_PATH * 4];
    const DWORD n = GetLongPathNameA(path.c_str(), full, sizeof(full));
    if (n > 0 && n < sizeof(full)) {
        path.assign(full, n);
    }
#endif
    return path;
}

// The servername a service name was made from ("app1" for "app1Service").
std::string servernameOf(const std::string& name) {
    const std::string suffix = "Service";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return name.substr(0, name.size() - suffix.size());
    }
    return "";
}

// The VYXService.exe a registered binary path starts, as the manager reads
// it; empty when it starts another program.
std::string serviceProgramOf(const std::string& binaryPath) {
    std::string_view line = binaryPath;
    while (!line.empty() && isBlank(line.front())) {
        line.remove_prefix(1);
    }
    std::string program;
    if (!line.empty() && line.front() == '"') {
        const std::size_t close = line.find('"', 1);
        program = std::string(line.substr(1, close == std::string_view::npos ? close : close - 1));
    } else {
        for (std::size_t at = 1; at <= line.size() && program.empty(); ++at) {
            if ((at == line.size() || isBlank(line[at])) &&
                lowerCase(asStarted(std::string(line.substr(0, at)))).ends_with("vyxservice.exe")) {
                program = std::string(line.substr(0, at));
            }
        }
    }
    program = program.empty() ? program : asStarted(program);
    return lowerCase(std::string(baseName(program))) == "vyxservice.exe" ? program : "";
}

} // namespace

std::vector<TraceSharer> servicesTracingTo(const std::string& folder, const std::string& traceFile,
                                           DWORD& error) {
    std::vector<ListedService> listed;
    error = listServices(listed);
    std::vector<TraceSharer> sharers;
    for (const ListedService& s : listed) {
        const std::string program = serviceProgramOf(s.binaryPath);
        const std::string other = folderOf(program);
        if (program.empty() || samePlace(other, folder)) {
            continue;
        }
        ServiceSettings read;
        if (readPropertiesFrom(joinPath(other, "VYXService.dat"), read) && read.debugEnabled &&
            isFullPath(read.debugFileName) && samePlace(read.debugFileName, traceFile)) {
            sharers.push_back(TraceSharer{s.name, other});
        }
    }
    return sharers;
}

std::string sharedTraceText(const std::string& traceFile, const TraceSharer& other) {
    return "debuglog: the trace file " + traceFile + " is the trace of " + other.name +
           " too (VYXService.dat in " + other.folder +
           "): both services would append to one file, and the status of one would report the other's runs "
           "as its own; give this service a trace file of its own";
}

std::string copyInstallLine(const std::string& folder) {
    std::vector<std::string> more{"--servername", "NEW"};
    if (settings.debugEnabled) {
        more.insert(more.end(), {"--set", "debuglog=FILE"});
    }
    std::string line = ctlCommand("install", folder, more);
    return settings.debugEnabled
               ? line + "\n    (FILE: a trace file of its own, in a folder of its own: a copy "
                        "keeps the other's)"
               : line;
}

void checkSharedTrace(CheckReport& report) {
    if (report.traceFile.empty() || !isFullPath(report.traceFile)) {
        return;
    }
    DWORD error = 0;
    for (const TraceSharer& other : servicesTracingTo(report.folder, report.traceFile, error)) {
        report.problems.push_back(
            Problem{report.traceLine, Severity::error, sharedTraceText(report.traceFile, other)});
    }
}

int refuseSharedTrace(const std::string& folder, const std::string& traceFile, std::FILE* err) {
    if (traceFile.empty() || !isFullPath(traceFile)) {
        return 0;
    }
    DWORD error = 0;
    const std::vector<TraceSharer> sharers = servicesTracingTo(folder, traceFile, error);
    if (error != 0) {
        printText(err, "vyxctl: cannot list the services to find another tracing to %s: %s\n",
                  traceFile.c_str(), errorText(error).c_str());
        return kRefused;
    }
    if (sharers.empty()) {
        return 0;
    }
    printText(err, "vyxctl: %s; nothing is installed; to give it one:\n    %s\n",
              sharedTraceText(traceFile, sharers.front()).c_str(),
              ctlCommand("install", folder, {"--set", "debuglog=FILE"}).c_str());
    printText(err, "  (FILE: a trace file in a folder of its own, which install makes)\n");
    return kUsage;
}

bool startsProgram(const std::string& binaryPath, const std::string& exe) {
    std::string_view line = binaryPath;
    while (!line.empty() && isBlank(line.front())) {
        line.remove_prefix(1);
    }
    const std::string wanted = asStarted(exe);
    if (!line.empty() && line.front() == '"') {
        const std::size_t close = line.find('"', 1);
        return samePath(
            asStarted(std::string(line.substr(1, close == std::string_view::npos ? close : close - 1))),
            wanted);
    }
    // Unquoted, the program ends at some blank, or at the end.
    for (std::size_t at = 1; at <= line.size(); ++at) {
        if ((at == line.size() || isBlank(line[at])) && !isBlank(line[at - 1]) &&
            samePath(asStarted(std::string(line.substr(0, at))), wanted)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> servicesFor(const std::string& exe, DWORD& error) {
    std::vector<ListedService> listed;
    error = listServices(listed);
    std::vector<std::string> names;
    for (const ListedService& s : listed) {
        if (startsProgram(s.binaryPath, exe)) {
            names.push_back(s.name);
        }
    }
    return names;
}

Located locateService(const std::string& exe, const std::string& fileName) {
    Located found;
    if (!fileName.empty()) {
        found.error = registeredPath(fileName, found.binaryPath);
        if (found.error != ERROR_SERVICE_DOES_NOT_EXIST) {
            found.name = fileName;
            return found;
        }
    }
    const std::vector<std::string> names = servicesFor(exe, found.error);
    if (found.error != 0) {
        return found;
    }
    if (names.size() != 1) {
        found.error = ERROR_SERVICE_DOES_NOT_EXIST;
        found.several = names.size() > 1 ? names : std::vector<std::string>{};
        return found;
    }
    found.name = names.front();
    found.byPath = true;
    found.error = registeredPath(found.name, found.binaryPath);
    return found;
}

std::string howFound(const Located& found, const std::string& fileName, const std::string& exe) {
    if (!found.byPath) {
        std::string how = "by the name VYXService.dat gives";
        if (!startsProgram(found.binaryPath, exe)) {
            how += "; it is registered for another program: " + found.binaryPath;
        }
        return how;
    }
    if (fileName.empty()) {
        return "by its binary path, as VYXService.dat gives no name";
    }
    return "by its binary path: VYXService.dat names " + fileName + ", which is not registered";
}

std::string notLocatedText(const Located& found, const std::string& fileName, const std::string& exe) {
    if (found.error != ERROR_SERVICE_DOES_NOT_EXIST) {
        return "cannot look for the service of " + exe + ": " + errorText(found.error);
    }
    const std::string named = fileName.empty() ? "VYXService.dat gives no service name"
                                               : "no service named " + fileName + " is installed";
    if (found.several.empty()) {
        return named + ", and none is registered for " + exe;
    }
    std::string list;
    for (const std::string& name : found.several) {
        list += (list.empty() ? "" : ", ") + name;
    }
    return named + ", and several are registered for " + exe + ": " + list +
           "; delete the ones not wanted (sc delete NAME) or set servername in VYXService.dat to the one "
           "meant";
}

int notLocated(const Located& found, const std::string& fileName, const std::string& exe, std::FILE* err) {
    if (err != nullptr) {
        printText(err, "vyxctl: %s\n", notLocatedText(found, fileName, exe).c_str());
    }
    return found.error != ERROR_SERVICE_DOES_NOT_EXIST ? kRefused : kNoService;
}

Target findTarget(const std::string& folder, std::FILE* out, std::FILE* err) {
    Target t;
    t.exe = fileIn(folder, "VYXService.exe");
    t.read = readFolderProperties(folder);
    if (t.read == kPropertiesNotText) {
        t.scan = scanPropertiesFile();
        t.notice = settings.propFilePath + ": " + notTextProblem(t.scan) +
                   "; the service is looked for by its binary path";
        if (out != nullptr) {
            printText(out, "%s\n", t.notice.c_str());
        }
    } else {
        t.fileName = settings.SERVICE_NAME;
    }
    t.located = locateService(t.exe, t.fileName);
    if (t.located.error != 0) {
        t.exit = notLocated(t.located, t.fileName, t.exe, err);
    }
    t.another = t.exit == 0 && !t.located.byPath && !startsProgram(t.located.binaryPath, t.exe);
    return t;
}

NamedService ownerOf(const std::string& name, const std::string& exe) {
    NamedService s;
    s.error = registeredPath(name, s.binaryPath);
    s.owner = s.error == ERROR_SERVICE_DOES_NOT_EXIST ? Owner::none
              : s.error != 0                          ? Owner::unknown
              : startsProgram(s.binaryPath, exe)      ? Owner::thisProgram
                                                      : Owner::another;
    return s;
}

std::string anotherProgramText(const std::string& name, const std::string& binaryPath,
                               const std::string& exe) {
    return name + " is registered for another program: " + binaryPath + " (this folder's is " + exe +
           "); vyxctl does not stop, delete or change it";
}

int refuseAnother(const std::string& folder, const std::string& name, const std::string& binaryPath,
                  const std::string& exe, std::FILE* err) {
    printText(err, "vyxctl: %s\n", anotherProgramText(name, binaryPath, exe).c_str());
    printText(err,
              "  VYXService.dat here gives the servername of that program's service; to register this "
              "folder's program under a name of its own:\n    %s\n",
              copyInstallLine(folder).c_str());
    return kAnother;
}

int refuseUnlessOwn(const std::string& folder, const std::string& name, const std::string& exe,
                    std::FILE* err) {
    const NamedService named = ownerOf(name, exe);
    if (named.owner == Owner::another) {
        return refuseAnother(folder, name, named.binaryPath, exe, err);
    }
    if (named.owner == Owner::unknown) {
        printText(err, "vyxctl: cannot read the registration of %s: %s\n", name.c_str(),
                  errorText(named.error).c_str());
        return kRefused;
    }
    return 0;
}

int refuseOtherName(const std::string& folder, const std::string& exe, const std::string& name,
                    std::FILE* err) {
    DWORD error = 0;
    const std::vector<std::string> names = servicesFor(exe, error);
    if (error != 0) {
        printText(err, "vyxctl: cannot list the services to find one registered for %s: %s\n", exe.c_str(),
                  errorText(error).c_str());
        return kRefused;
    }
    for (const std::string& other : names) {
        if (lowerCase(other) == lowerCase(name)) {
            continue; // the same name: the manager's own refusal says it exists
        }
        printText(err, "vyxctl: %s is already registered as %s; VYXService.dat now names %s\n", exe.c_str(),
                  other.c_str(), name.c_str());
        // The install printed registers it as it is registered now, not as a new one would be.
        std::vector<std::string> options;
        const ServiceState now = queryService(other);
        if (now.startType == "demand" || now.startType == "delayed") {
            options.insert(options.end(), {"--start", now.startType});
        }
        if (!now.account.empty() && lowerCase(now.account) != "localsystem") {
            options.insert(options.end(), {"--account", now.account});
        }
        printText(err, "  to register it as %s:\n    %s\n  then\n    %s\n", name.c_str(),
                  ctlCommand("remove", folder).c_str(), ctlCommand("install", folder, options).c_str());
        const std::string old = servernameOf(other);
        if (!old.empty()) {
            printText(err, "  to keep %s: set servername=%s in VYXService.dat again\n", other.c_str(),
                      old.c_str());
        }
        return kExists;
    }
    return 0;
}

int refusal(DWORD error, const std::string& name, const std::string& what, std::FILE* err) {
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
        printText(err, "vyxctl: no service named %s is installed\n", name.c_str());
        return kNoService;
    }
    printText(err, "vyxctl: %s: %s\n", what.c_str(), errorText(error).c_str());
    return kRefused;
}

} // namespace vyx::ctl
