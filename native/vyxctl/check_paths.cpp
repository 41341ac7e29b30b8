// The file lookups of the check (see check_paths.h).
#include "check_paths.h"

#include "rights.h"
#include "win32.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace vyx::ctl {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool startsRelative(std::string_view path) {
    for (std::string_view dots : {".", ".."}) {
        if (path.size() > dots.size() && path.substr(0, dots.size()) == dots &&
            isSeparator(path[dots.size()])) {
            return true;
        }
    }
    return false;
}

// The folders the PATH variable names, in order.
std::vector<std::string> pathFolders() {
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    std::string_view rest = path == nullptr ? "" : path;
    while (!rest.empty()) {
        const std::size_t end = rest.find(kPathListSeparator);
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
            entry = entry.substr(1, entry.size() - 2);
        }
        if (!entry.empty()) {
            folders.emplace_back(entry);
        }
    }
    return folders;
}

// The folders searched for a program named without a full path.
std::vector<std::string> searchOrder(const std::string& serviceFolder) {
    const std::string system = systemFolder();
    const std::string windows = windowsFolder();
    // The service's current folder is the system folder.
    std::vector<std::string> folders{serviceFolder, system, system, joinPath(windows, "System"), windows};
    const std::vector<std::string> path = pathFolders();
    folders.insert(folders.end(), path.begin(), path.end());
    return folders;
}

// The file CreateProcessA would start for one candidate name; empty when none.
std::string resolve(const std::string& name, const std::string& serviceFolder, bool& searched) {
    if (name.empty()) {
        return "";
    }
    const std::string file = baseName(name).find('.') == std::string_view::npos ? name + ".exe" : name;
    if (isFullPath(file)) {
        return isFile(file) ? file : "";
    }
#ifdef _WIN32
    if (isSeparator(file[0])) { // the root of the current folder's drive
        const std::string onDrive = systemFolder().substr(0, 2) + file;
        return isFile(onDrive) ? onDrive : "";
    }
    if (file.size() >= 2 && file[1] == ':') { // the current folder of another drive
        return isFile(file) ? file : "";
    }
#endif
    if (startsRelative(file)) {
        const std::string inCurrent = joinPath(systemFolder(), file);
        return isFile(inCurrent) ? inCurrent : "";
    }
    searched = true;
    for (const std::string& folder : searchOrder(serviceFolder)) {
        const std::string candidate = joinPath(folder, file);
        if (isFile(candidate)) {
            return candidate;
        }
    }
    return "";
}

} // namespace

ProgramSearch findProgram(const std::string& commandLine, const std::string& serviceFolder) {
    const std::vector<ProgramCandidate> candidates = programCandidates(commandLine);
    ProgramSearch search;
    search.named = candidates.empty() ? "" : candidates.front().name;
    search.arguments = candidates.empty() ? "" : candidates.front().rest;
    std::size_t found = candidates.size();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string file = resolve(candidates[i].name, serviceFolder, search.searched);
        if (file.empty()) {
            continue;
        }
        if (found == candidates.size()) {
            found = i;
            search.foundAt = i;
            search.found = file;
            search.pastABlank = i > 0;
            search.arguments = candidates[i].rest;
        }
        // The intended program: the last name that exists (arguments are
        // seldom files).
        search.intendedAt = i;
        search.intendedFile = file;
    }
    search.candidates = candidates;
    return search;
}

namespace {

// The commands cmd.exe runs itself.
bool isBuiltIn(const std::string& name) {
    static const char* const commands[] = {
        "assoc", "break", "call",  "cd",       "chdir",  "cls",    "color", "copy",     "date",
        "del",   "dir",   "echo",  "endlocal", "erase",  "exit",   "for",   "ftype",    "goto",
        "if",    "md",    "mkdir", "mklink",   "move",   "path",   "pause", "popd",     "prompt",
        "pushd", "rd",    "rem",   "ren",      "rename", "rmdir",  "set",   "setlocal", "shift",
        "start", "time",  "title", "type",     "ver",    "verify", "vol"};
    // "echo." and "echo:" are echo too.
    const std::string word = lowerCase(name.substr(0, name.find_first_of(".:(/")));
    for (const char* command : commands) {
        if (word == command && (word.size() == name.size() || word == "echo" || word == "cd")) {
            return true;
        }
    }
    return false;
}

// The first name of a command text: quoted, or up to a blank.
std::string firstName(std::string_view text) {
    if (!text.empty() && text.front() == '"') {
        return std::string(text.substr(1, text.find('"', 1) - 1));
    }
    return std::string(text.substr(0, text.find_first_of(" \t")));
}

// The file the interpreter runs for a script name; empty when none.
std::string scriptFile(const std::string& named) {
    // Without an extension, the command interpreter tries those of PATHEXT.
    std::vector<std::string> names;
    if (baseName(named).find('.') != std::string_view::npos) {
        names.push_back(named);
    } else {
        for (const char* extension : {".com", ".exe", ".bat", ".cmd"}) {
            names.push_back(named + extension);
        }
    }
    // Its current folder, the service's, is the system folder; a bare name is
    // also looked for in the folders of PATH.
    std::vector<std::string> folders{""};
    if (!isFullPath(named)) {
        folders = {systemFolder()};
        if (baseName(named).size() == named.size()) {
            const std::vector<std::string> path = pathFolders();
            folders.insert(folders.end(), path.begin(), path.end());
        }
    }
    for (const std::string& folder : folders) {
        for (const std::string& name : names) {
            const std::string candidate = folder.empty() ? name : joinPath(folder, name);
            if (isFile(candidate)) {
                return candidate;
            }
        }
    }
    return "";
}

} // namespace

ScriptSearch findScript(const ProgramSearch& program) {
    ScriptSearch script;
    if (lowerCase(std::string(baseName(program.found))) != "cmd.exe") {
        return script;
    }
    // Switches up to /c or /k; the command follows.
    std::string_view rest = program.arguments;
    bool named = false;
    bool stripAlways = false;
    while (!named) {
        while (!rest.empty() && isBlank(rest.front())) {
            rest.remove_prefix(1);
        }
        if (rest.size() < 2 || rest.front() != '/') {
            return script;
        }
        const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
        const std::string option = lowerCase(std::string(rest.substr(0, end)));
        named = option == "/c" || option == "/k";
        stripAlways = stripAlways || option == "/s";
        rest.remove_prefix(end);
    }
    while (!rest.empty() && isBlank(rest.front())) {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && isBlank(rest.back())) {
        rest.remove_suffix(1);
    }
    script.interpreter = true;
    script.command = rest;
    script.runs = rest;
    if (!rest.empty() && rest.front() == '"') {
        const std::size_t quotes = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '"'));
        const std::size_t second = rest.find('"', 1);
        const std::string_view inner =
            rest.substr(1, second == std::string_view::npos ? rest.npos : second - 1);
        const bool kept =
            quotes == 2 && !stripAlways && inner.find_first_of("&<>()@^|") == std::string_view::npos &&
            inner.find_first_of(" \t") != std::string_view::npos && !scriptFile(std::string(inner)).empty();
        if (!kept) {
            std::string runs(rest.substr(1));
            const std::size_t last = runs.rfind('"');
            if (last != std::string::npos) {
                runs.erase(last, 1);
            }
            script.runs = runs;
            // Broken when the first quote closed a name of its own: with
            // more quotes that closing quote is left unmatched; with /s, or a
            // special character beside the only two, the file's name loses
            // both, and a blank, a command separator, a redirection or an
            // escape in it then cuts it short (a bracket or an @ inside a
            // name does no harm unquoted).
            script.quotesBroken = second != std::string_view::npos && rest[1] != '"' &&
                                  (second + 1 == rest.size() || isBlank(rest[second + 1])) &&
                                  (quotes > 2 || (inner.find_first_of(" \t&<>^|") != std::string_view::npos &&
                                                  !scriptFile(std::string(inner)).empty()));
        }
    }
    script.named = firstName(script.runs);
    if (script.named.empty() || script.quotesBroken) {
        return script;
    }
    if (isBuiltIn(script.named)) {
        script.builtIn = true;
        return script;
    }
    script.found = scriptFile(script.named);
    return script;
}

bool isBatchFile(const std::string& path) {
    const std::string_view name = baseName(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string extension = lowerCase(std::string(name.substr(dot)));
    return extension == ".bat" || extension == ".cmd";
}

} // namespace vyx::ctl
