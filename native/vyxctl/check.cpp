// The check of a service folder (see check.h). The settings come from the
// service's own reading code (readProperties), the lines from the same scan
// that reading applies (scanProperties), so what is reported is what the
// service will do. Severity: an error where the service cannot work as
// meant (or anyone may change what it runs), a warning where it works, but
// not as the file suggests, a note where it works as meant and the first
// start still changes something.
#include "check.h"

#include "account.h"
#include "advice.h"
#include "check_paths.h"
#include "check_rights.h"
#include "files.h"
#include "json.h"
#include "print.h"
#include "settings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

namespace vyx::ctl {

namespace {

constexpr std::size_t kServiceNameMax = 256; // the service manager's limit

std::string trimmed(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return "";
    }
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// Edit distance with adjacent transpositions counted as one edit, so that
// "stratcmd" is one edit from "startcmd".
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The recognised key an unknown key was most likely meant to be: at most two
// edits away, and fewer than half its length; empty when none is that close.
std::string nearestKey(const std::string& key) {
    const std::string lowered = lowerCase(key);
    std::string best;
    std::size_t bestDistance = 3;
    for (std::string_view known : propertyKeys()) {
        const std::size_t distance = editDistance(lowered, std::string(known));
        if (distance < bestDistance && distance * 2 < lowered.size()) {
            best = known;
            bestDistance = distance;
        }
    }
    return best;
}

bool isCommand(const std::string& key) {
    return key == "startcmd" || key == "stopcmd" || key == "killcmd";
}

bool isNumberKey(const std::string& key) {
    return key == "starttime" || key == "maxtimeout" || key == "incrementval";
}

bool isTraceKey(const std::string& key) {
    return key == "debuglog" || key == "#debuglog";
}

// The numbers, with a run of consecutive lines as "first-last".
std::string lineNumbers(const std::vector<int>& lines) {
    std::string numbers;
    for (std::size_t i = 0; i < lines.size();) {
        std::size_t last = i;
        while (last + 1 < lines.size() && lines[last + 1] == lines[last] + 1) {
            ++last;
        }
        numbers += numbers.empty() ? "" : ", ";
        numbers += std::to_string(lines[i]);
        if (last > i) {
            numbers += '-';
            numbers += std::to_string(lines[last]);
        }
        i = last + 1;
    }
    return numbers;
}

// Whether the text holds UTF-8 sequences of more than one byte and nothing
// that is not well-formed UTF-8.
bool isMultibyteUtf8(const std::string& text) {
    bool multibyte = false;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 0;
        if (length == 0 || i + length > text.size() || (length == 2 && c < 0xC2) || c > 0xF4) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) {
                return false;
            }
        }
        // No overlong form, no encoded surrogate, nothing beyond U+10FFFF.
        const unsigned char second = length > 2 ? static_cast<unsigned char>(text[i + 1]) : 0x80;
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second > 0x8F)) {
            return false;
        }
        multibyte = multibyte || length > 1;
        i += length;
    }
    return multibyte;
}

bool isComment(const std::string& text) {
    return !text.empty() && (text[0] == '#' || text[0] == ';');
}

// A path the printed lines name, holding `%` or `!` (a file name holds no `"`).
std::string expandsInCmd(const std::string& what) {
    return what +
           " holds % or !, which cmd expands even inside quotes (%NAME%, and !NAME! where delayed expansion "
           "is on): the lines vyxctl prints name it as it is, so at the prompt they run as printed unless a "
           "variable of such a NAME is set; in a batch file write each % as %% (and each ! as ^! where "
           "delayed expansion is on)";
}

// install's refusal to give `account` Modify on the trace file's folder, in
// install's words, once; nothing for LocalSystem, which writes anywhere, or
// for a trace file that is no full path (said on its own).
void judgeTraceFolder(CheckReport& report, const std::string& accountName) {
    std::string why;
    const std::optional<Account> account =
        accountName.empty() ? std::nullopt : accountNamed(accountName, report.serviceName, why);
    if (!account || account->kind == AccountKind::localSystem || !isFullPath(report.traceFile)) {
        return;
    }
    const AccountRights rights = accountRights(*account, report.folder, report.traceFile);
    if (rights.traceRefusal.empty()) {
        return;
    }
    Problem problem{report.traceLine, Severity::warning,
                    traceRefusalWarning(report.traceFile, rights.traceRefusal, rights.traceGrant)};
    if (std::none_of(report.problems.begin(), report.problems.end(),
                     [&](const Problem& p) { return p.text == problem.text; })) {
        report.problems.push_back(std::move(problem));
    }
}

class Judge {
  public:
    Judge(CheckReport& report, std::string folder, std::string account)
        : report_(report), folder_(std::move(folder)), account_(std::move(account)) {}

    void error(int line, std::string text) { add(line, Severity::error, std::move(text)); }
    void warning(int line, std::string text) { add(line, Severity::warning, std::move(text)); }
    void note(int line, std::string text) { add(line, Severity::note, std::move(text)); }
    void add(int line, Severity severity, std::string text) {
        report_.problems.push_back(Problem{line, severity, std::move(text)});
    }
    // Who may change the service's files, the trace folder and the commands' programs.
    void rights();

    // Every line, as the service splits it.
    void lines(const std::vector<PropertyLine>& lines, const PropertiesScan& scan);
    // The settings that reading gave.
    void settingsRead();

  private:
    void line(const PropertyLine& line);
    void unknownKey(const PropertyLine& line);
    void number(const PropertyLine& line, const std::string& key);
    void command(const std::string& key, const std::string& value);
    void interpreter(const std::string& key, int n, const std::string& value, const ScriptSearch& script);
    // `consequence` is said of the service's account.
    // `accountMay`: what the service's own account may hold there.
    void audit(const std::string& path, bool folder, int line, const std::string& consequence,
               ACCESS_MASK accountMay = 0) {
        audited_.push_back(AuditedPath{path, folder, line, consequence + " as " + accountWords(account_),
                                       false, accountMay});
    }
    void learned();
    void trace();
    int lineOf(const std::string& key) const {
        const auto found = lastLine_.find(key);
        return found == lastLine_.end() ? 0 : found->second;
    }

    CheckReport& report_;
    std::string folder_;
    std::string account_;
    std::vector<AuditedPath> audited_;
    std::vector<int> dropped_;
    std::vector<int> comments_;
    std::map<std::string, int> lastLine_; // recognised key: the last line that set it
};

void Judge::lines(const std::vector<PropertyLine>& lines, const PropertiesScan& scan) {
    if (scan.encoding == PropertiesEncoding::utf8Bom) {
        note(1,
             "UTF-8 byte-order mark: the service skips it, and its first start rewrites the file without it");
    }
    if (scan.trailingNuls > 0) {
        warning(scan.trailingNulLine,
                "the file ends in " + std::to_string(scan.trailingNuls) +
                    " NUL bytes (what a write cut short by a crash leaves): the service reads "
                    "the text before them, and its first start rewrites the file without them");
    }
    for (const PropertyLine& each : lines) {
        line(each);
    }
    if (!comments_.empty()) {
        note(0, std::string("the first start rewrites VYXService.dat without its comment line") +
                    (comments_.size() > 1 ? "s " : " ") + lineNumbers(comments_) +
                    " (the service keeps no comments)");
    }
    if (!dropped_.empty()) {
        warning(0, std::string("the first start rewrites VYXService.dat without line") +
                       (dropped_.size() > 1 ? "s " : " ") + lineNumbers(dropped_) +
                       " (unknown keys and lines without a value are not kept)");
    }
}

void Judge::line(const PropertyLine& line) {
    const int n = line.number;
    const bool recognised = line.applies && isPropertyKey(line.key);
    if (line.overlong) {
        add(n, recognised ? Severity::error : Severity::warning,
            "longer than 511 characters: the service reads only the first 511 of them");
    }
    if (trimmed(line.text).empty()) {
        return; // an empty line loses nothing
    }
    if (!recognised && isComment(line.text)) {
        comments_.push_back(n);
        return; // a comment: listed among the comment lines, nothing more to say
    }
    if (!recognised) {
        dropped_.push_back(n);
    }
    if (GetACP() != CP_UTF8 && isMultibyteUtf8(line.text)) {
        warning(
            n,
            "holds non-ASCII text written as UTF-8, but the service reads the file in the ANSI code page (" +
                std::to_string(GetACP()) +
                "), where each such letter is two or more other characters and a path holding one is not "
                "found: save the file in the ANSI code page (Notepad: Save As, Encoding ANSI)");
    }
    if (!line.applies) {
        if (line.key.empty()) {
            warning(n, line.text.find('=') == std::string::npos
                           ? "no \"=\": the service ignores this line"
                           : "no key before \"=\": the service ignores this line");
        } else if (isPropertyKey(line.key)) {
            warning(n, line.key + ": no value after \"=\": the service ignores this line");
        } else {
            unknownKey(line);
        }
        return;
    }
    if (!recognised) {
        unknownKey(line);
        return;
    }
    const std::string key = lowerCase(line.key);
    const int before = isTraceKey(key) ? std::max(lineOf("debuglog"), lineOf("#debuglog")) : lineOf(key);
    if (before != 0) {
        if (isTraceKey(key) && lineOf(key) != before) {
            warning(n, "debuglog and #debuglog (line " + std::to_string(before) +
                           ") both name the trace file: the service takes this later name for both lines "
                           "and writes it back into both");
        } else {
            warning(n, key + ": set again (line " + std::to_string(before) +
                           "): the service takes this later value and writes it back on both lines");
        }
    }
    lastLine_[key] = n;
    if (line.valueCut) {
        add(n, isCommand(key) ? Severity::error : Severity::warning,
            key + ": the value ends at the next \"=\": the service reads \"" + line.value + "\"");
    }
    if (isNumberKey(key)) {
        number(line, key);
    }
}

void Judge::unknownKey(const PropertyLine& line) {
    const std::string bare = trimmed(line.key);
    if (bare != line.key && isPropertyKey(bare)) {
        warning(line.number, line.key + ": blanks are part of the key: the service ignores this line");
        return;
    }
    const std::string nearest = nearestKey(bare);
    warning(line.number,
            line.key + ": unknown key; " +
                (nearest.empty() ? "the service ignores this line" : "did you mean " + nearest + "?"));
}

// A number as strtol reads it: white space, a sign, digits, and then nothing
// the service would ignore.
void Judge::number(const PropertyLine& line, const std::string& key) {
    const std::string& value = line.value;
    const char* text = value.c_str();
    char* end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    const std::int32_t read = propertyNumber(value);
    const std::string quoted = "\"" + value + "\"";
    if (end == text) {
        error(line.number, key + ": " + quoted + " is not a number: the service reads 0");
    } else if (parsed != read) {
        warning(line.number,
                key + ": " + quoted + " is beyond 32 bits: the service reads " + std::to_string(read));
    } else if (*end != '\0') {
        warning(line.number,
                key + ": " + quoted + " holds more than a number: the service reads " + std::to_string(read));
    }
}

void Judge::settingsRead() {
    command("startcmd", settings.startfullPath);
    command("stopcmd", settings.stopfullPath);
    command("killcmd", settings.killProcessCmd);
    learned();
    trace();
    const std::string& name = settings.SERVICE_NAME;
    const std::string& server = settings.SERVERNAME;
    if (!server.empty() && (trimmed(server).size() != server.size())) {
        warning(lineOf("servername"),
                "servername: blanks at its start or end are part of the name: the service "
                "is named \"" +
                    name + "\"");
    }
    if (actedOnInQuotes(server)) {
        error(lineOf("servername"),
              "servername: " + server +
                  " holds \", % or !, which cmd acts on even inside quotes: the command lines vyxctl prints "
                  "for the service (sc start ...) would do other than they say; choose a name without them");
    }
    if (name.find_first_of("\\/") != std::string::npos) {
        error(lineOf("servername"), "servername: the service name " + name +
                                        " holds \"\\\" or \"/\", which the service manager refuses");
    } else if (name.size() > kServiceNameMax) {
        error(lineOf("servername"), "servername: the service name is longer than 256 characters, which the "
                                    "service manager refuses");
    }
}

void Judge::command(const std::string& key, const std::string& value) {
    if (value.empty()) {
        if (key == "startcmd") {
            error(0, "no startcmd: the service starts no server");
        } else if (key == "stopcmd") {
            error(0, "no stopcmd: the service cannot stop the server, only the kill command ends it");
        } else {
            warning(0, "no killcmd: nothing ends what the stop command leaves running");
        }
        return;
    }
    const int n = lineOf(key);
    const ProgramSearch search = findProgram(value, folder_);
    if (search.found.empty()) {
        error(n,
              key + ": program not found: " + search.named +
                  (search.searched
                       ? " (looked for as CreateProcessA does: in the service's folder, the system folders, "
                         "the Windows folder and PATH)"
                       : ""));
        return;
    }
    audit(search.found, false, n, "whoever can replace it runs programs");
    audit(folderOf(fullPath(search.found)), true, n, "whoever can put files in it runs programs");
    if (search.intendedAt > 0) {
        error(n, unquotedProgramText(key, search.candidates, search.foundAt, search.intendedAt, search.found,
                                     search.intendedFile));
    }
    const ScriptSearch script = findScript(search);
    if (script.interpreter) {
        interpreter(key, n, value, script);
    }
    if (isBatchFile(search.found)) {
        warning(n, key + ": " + search.named +
                       " is a batch file: CreateProcessA runs it through the command interpreter, cmd.exe, "
                       "whose rules then parse its arguments (quotes, %, ^, &); say so in the line: " +
                       key + "=cmd /c \"\"" + search.named + "\"" + search.arguments + "\"");
    }
}

// The command given to cmd.exe after /c or /k: its quotes, and its script.
void Judge::interpreter(const std::string& key, int n, const std::string& value, const ScriptSearch& script) {
    if (script.quotesBroken) {
        const std::string before = value.substr(0, value.rfind(script.command));
        error(n,
              key +
                  ": cmd removes the first and the last quote of the command after /c or /k (it keeps them "
                  "only when they are the only two, around the name of a file with a blank and none of & < > "
                  "( ) @ ^ |, and /s is not given): it runs " +
                  script.runs + "; write instead: " + key + "=" + before + "\"" + script.command + "\"");
        return;
    }
    if (!script.named.empty() && !script.builtIn && script.found.empty()) {
        error(n,
              key + ": the command interpreter is given " + script.named + ", which it does not find" +
                  (isFullPath(script.named) ? ""
                                            : " in its current folder, the system folder, or in PATH: give "
                                              "its full path"));
    }
    if (!script.found.empty()) {
        audit(script.found, false, n, "whoever can edit it runs commands");
        audit(folderOf(fullPath(script.found)), true, n, "whoever can put files in it runs programs");
    }
}

void Judge::rights() {
    const std::string as = " as " + accountWords(account_);
    const std::string exe = joinPath(folder_, "VYXService.exe");
    std::vector<AuditedPath> paths{
        {folderOf(fullPath(exe)), true, 0, "whoever can put files in it runs programs" + as, true},
        {exe, false, 0, "whoever can replace it runs programs" + as, true},
        {joinPath(folder_, "VYXService.dat"), false, 0, "whoever can edit it runs commands" + as, false,
         FILE_WRITE_DATA | FILE_APPEND_DATA},
        {joinPath(folder_, "vyxctl.exe"), false, 0,
         "whoever can replace it runs programs as the administrator who runs vyxctl", true},
    };
    paths.insert(paths.end(), audited_.begin(), audited_.end());
    for (Problem& problem : auditRights(paths, account_)) {
        report_.problems.push_back(std::move(problem));
    }
}

// Values that reading takes but that the service's arithmetic does not
// serve as the file suggests.
void Judge::learned() {
    if (lineOf("maxtimeout") != 0) {
        const std::int32_t maxtimeout = settings.maxtimeout.load();
        if (maxtimeout < 0) {
            warning(lineOf("maxtimeout"),
                    "maxtimeout: a negative limit never ends the wait for the start and "
                    "stop commands");
        } else if (maxtimeout == 0) {
            warning(lineOf("maxtimeout"), "maxtimeout: 0 ends every wait after its first second: the stop "
                                          "command counts as hung and the kill command runs at once");
        }
    }
    if (lineOf("incrementval") != 0 && settings.incrementval <= 0) {
        warning(lineOf("incrementval"), settings.incrementval == 0
                                            ? "incrementval: 0: maxtimeout never grows"
                                            : "incrementval: negative: maxtimeout shrinks after every stop "
                                              "command that outlasts it");
    }
    if (lineOf("starttime") != 0 && settings.starttime.load() < 0) {
        warning(lineOf("starttime"),
                "starttime: negative: the first start learns it as a number of over 2 billion seconds");
    }
}

void Judge::trace() {
    if (!settings.debugEnabled) {
        return;
    }
    const int n = std::max(lineOf("debuglog"), lineOf("#debuglog"));
    const std::string name = settings.debugFileName;
    std::string file = name;
    if (!isFullPath(name)) {
        file = joinPath(systemFolder(), name);
        warning(n, "debuglog: " + name +
                       " is not a full path: the service takes it from its current folder, " +
                       systemFolder());
    }
    if (actedOnInQuotes(name)) {
        note(n, expandsInCmd("debuglog: the trace file " + name));
    }
    report_.traceFile = name;
    report_.traceLine = n;
    judgeTraceFolder(report_, account_);
    const std::string folder = folderOf(file);
    if (!folder.empty() && !isDirectory(folder)) {
        warning(n, "debuglog: the trace file's folder " + folder +
                       " does not exist: the service writes no trace");
    } else if (!folder.empty()) {
        // The Modify install advises there: files added and deleted, the folder itself deletable.
        audit(folder, true, n, "whoever can put files in it can make the service write where they choose",
              FILE_ADD_FILE | FILE_DELETE_CHILD | DELETE);
    }
}

void summarise(CheckReport& report) {
    auto row = [&report](const char* label, const char* key, const std::string& value) {
        report.summary.push_back(std::string(label) + value);
        report.properties.push_back(CheckProperty{key, value});
    };
    auto numberRow = [&report, &row](const char* label, const char* key, std::int64_t value) {
        row(label, key, std::to_string(value));
        report.properties.back().isNumber = true;
        report.properties.back().number = value;
    };
    row("Properties    : ", "propertiesFile", settings.propFilePath);
    row("Service name  : ", "serviceName", settings.SERVICE_NAME);
    row("Server name   : ", "servername", settings.SERVERNAME);
    row("Start command : ", "startcmd", settings.startfullPath);
    row("Stop command  : ", "stopcmd", settings.stopfullPath);
    row("Kill command  : ", "killcmd", settings.killProcessCmd);
    numberRow("Start time    : ", "starttime", settings.starttime.load());
    numberRow("Max timeout   : ", "maxtimeout", settings.maxtimeout.load());
    numberRow("Increment val : ", "incrementval", settings.incrementval);
    const std::string traceFile = settings.debugFileName;
    row("Trace file    : ", "traceFile",
        settings.debugEnabled ? traceFile + " (tracing on)"
        : traceFile.empty()   ? "(tracing off)"
                              : traceFile + " (tracing off)");
    report.properties.back().text = traceFile;
    report.properties.push_back(CheckProperty{"tracing", settings.debugEnabled ? "on" : "off"});
}

// In line order, the whole-file problems first; on one line the errors
// first, then the warnings, then the notes.
void sortProblems(CheckReport& report) {
    std::stable_sort(report.problems.begin(), report.problems.end(), [](const Problem& a, const Problem& b) {
        if (a.line != b.line) {
            return a.line < b.line;
        }
        return a.severity > b.severity;
    });
}

// The registration's problems, all about no single line.
std::vector<Problem> judgeRegistration(const Registration& reg, const std::string& folder,
                                       const std::string& serviceName, bool installGoesOn) {
    std::vector<Problem> found;
    auto add = [&found](Severity severity, std::string text) {
        found.push_back(Problem{0, severity, std::move(text)});
    };
    if (!reg.managerReachable) {
        add(Severity::warning,
            "the service manager could not be asked: the registration of " + serviceName + " is not checked");
        return found;
    }
    if (!reg.exists) {
        // The advice to install only where install would go on.
        add(Severity::note, "no service named " + serviceName + " is registered" +
                                (installGoesOn ? " (register it with: " + ctlCommand("install", folder) + ")"
                                               : std::string()));
        return found;
    }
    const std::string& path = reg.binaryPath;
    const bool quoted = !path.empty() && path.front() == '"';
    const std::string registered = quoted ? path.substr(1, path.find('"', 1) - 1) : path;
    const std::string expected = fullPath(joinPath(folder, "VYXService.exe"));
    const bool ours = samePath(registered, expected);
    if (!ours) {
        add(Severity::error,
            serviceName + " is registered for another program: " + path + " (this one is " + expected + ")");
    }
    if (!quoted && path.find_first_of(" \t") != std::string::npos) {
        // Registered again from here only where it is this folder's: remove leaves another's alone.
        add(Severity::error, serviceName + "'s registered path holds blanks and is not quoted: " + path +
                                 ": Windows may start another program in its place" +
                                 (ours ? " (register it again: " + ctlCommand("remove", folder) + ", then " +
                                             ctlCommand("install", folder) + ")"
                                       : std::string()));
    }
    return found;
}

} // namespace

std::string notTextProblem(const PropertiesScan& scan) {
    const char* what =
        scan.encoding == PropertiesEncoding::utf16le   ? "is UTF-16 (little-endian byte-order mark)"
        : scan.encoding == PropertiesEncoding::utf16be ? "is UTF-16 (big-endian byte-order mark)"
                                                       : "holds a NUL byte";
    return std::string("VYXService.dat ") + what +
           ", not 8-bit text: the service reads no setting from it and leaves it as it is; save it as ANSI "
           "text";
}

CheckReport checkFolder(const std::string& folder, const std::string& account) {
    CheckReport report;
    report.folder = folder;
    Judge judge(report, folder, account);
    const std::string program = joinPath(folder, "VYXService.exe");
    resetSettings();
    derivePropFilePath(program.c_str());
    const std::int32_t read = readProperties();
    report.serviceName = settings.SERVICE_NAME;
    summarise(report);

    if (!isFile(program)) {
        judge.error(0, "VYXService.exe: not found in " + folder);
    }
    if (actedOnInQuotes(folder)) {
        judge.note(0, expandsInCmd("the service's folder " + folder));
    }
    if (read == 1) {
        judge.error(0, propFileExists()
                           ? "VYXService.dat cannot be read: the service would run on its defaults"
                           : "VYXService.dat: not found in " + folder +
                                 ": the service would run on its defaults and create it empty");
        return report;
    }
    std::vector<PropertyLine> lines;
    PropertiesScan scan;
    if (std::FILE* file = openFile(settings.propFilePath.c_str(), FileUse::propertiesRead)) {
        scan = scanProperties(file, [&lines](const PropertyLine& line) { lines.push_back(line); });
        std::fclose(file);
    }
    for (const PropertyLine& line : lines) {
        const std::string bare = trimmed(line.key);
        if (!bare.empty()) {
            report.lineKeys[line.number] =
                isPropertyKey(bare) && bare == line.key ? lowerCase(bare) : line.key;
        }
    }
    if (read == kPropertiesNotText) {
        const bool utf16 =
            scan.encoding == PropertiesEncoding::utf16le || scan.encoding == PropertiesEncoding::utf16be;
        judge.error(utf16 ? 0 : scan.nulLine, notTextProblem(scan));
    } else {
        judge.lines(lines, scan);
        judge.settingsRead();
    }
    judge.rights();
    sortProblems(report);
    return report;
}

void checkRegistration(const Registration& reg, const std::string& folder, CheckReport& report) {
    const std::vector<Problem> found =
        judgeRegistration(reg, folder, report.serviceName, exitStatus(report) < 2); // 2: install refuses
    if (reg.exists) {
        judgeTraceFolder(report, reg.account);
        // The service's own account may write what the service writes.
        for (Problem& p : report.problems) {
            if (!p.granteeSid.empty() && sameAccount(reg.account, p.granteeSid, p.granteeName)) {
                p.text = p.asServiceAccount;
            }
        }
        std::erase_if(report.problems,
                      [](const Problem& p) { return !p.granteeSid.empty() && p.text.empty(); });
    }
    // Before the file's own whole-file problems of the same severity.
    report.problems.insert(report.problems.begin(), found.begin(), found.end());
    sortProblems(report);
}

int exitStatus(const CheckReport& report) {
    int status = 0;
    for (const Problem& problem : report.problems) {
        status = std::max(status, problem.severity == Severity::error     ? 2
                                  : problem.severity == Severity::warning ? 1
                                                                          : 0);
    }
    return status;
}

void completeProblems(CheckReport& report) {
    // Where a text gives the command that mends it: the rest of the text.
    static const char* const kFixAfter[] = {
        "; fix: ",         "take the right away: ", "raise it with: ",     "register it with: ",
        "write instead: ", "say so in the line: ",  "(register it again: "};
    for (Problem& p : report.problems) {
        if (p.key.empty()) {
            const auto line = report.lineKeys.find(p.line);
            const std::size_t colon = p.text.find(':');
            if (p.line > 0 && line != report.lineKeys.end()) {
                p.key = line->second;
            } else if (colon != std::string::npos && isPropertyKey(p.text.substr(0, colon))) {
                p.key = p.text.substr(0, colon);
            } else if (p.text.rfind("no ", 0) == 0 && isPropertyKey(p.text.substr(3, p.text.find(':') - 3))) {
                p.key = p.text.substr(3, p.text.find(':') - 3);
            }
        }
        for (const char* marker : kFixAfter) {
            const std::size_t at = p.text.rfind(marker);
            if (p.fix.empty() && at != std::string::npos) {
                p.fix = p.text.substr(at + std::string_view(marker).size());
                if (marker[0] == '(' || (p.fix.size() > 1 && p.fix.back() == ')' &&
                                         std::count(p.fix.begin(), p.fix.end(), '(') <
                                             std::count(p.fix.begin(), p.fix.end(), ')'))) {
                    p.fix.pop_back(); // the parenthesis the text closes
                }
                if (marker[0] == '(') {
                    p.fix = p.fix.substr(0, p.fix.find(", then ")); // the first of two commands
                }
            }
        }
    }
}

void printReportJson(const CheckReport& report, std::FILE* out) {
    static const char* const kSeverity[] = {"note", "warning", "error"};
    JsonWriter j;
    j.beginObject();
    j.text("folder", report.folder);
    j.text("serviceName", report.serviceName);
    j.number("exitCode", exitStatus(report));
    j.beginObject("properties");
    for (const CheckProperty& p : report.properties) {
        if (p.isNumber) {
            j.number(p.key, p.number);
        } else {
            j.text(p.key, p.text);
        }
    }
    j.endObject();
    j.beginArray("problems");
    for (const Problem& p : report.problems) {
        j.beginObject();
        j.text("severity", kSeverity[static_cast<int>(p.severity)]);
        j.optionalNumber("line", p.line > 0 ? std::optional<std::int64_t>(p.line) : std::nullopt);
        j.optionalText("key", p.key.empty() ? std::nullopt : std::optional(p.key));
        j.text("message", p.text);
        j.optionalText("fix", p.fix.empty() ? std::nullopt : std::optional(p.fix));
        j.endObject();
    }
    j.endArray();
    j.endObject();
    std::fwrite(j.str().data(), 1, j.str().size(), out);
}

void printReport(const CheckReport& report, std::FILE* out) {
    for (const std::string& line : report.summary) {
        printText(out, "%s\n", line.c_str());
    }
    for (const Problem& problem : report.problems) {
        const char* kind = problem.severity == Severity::error     ? "error"
                           : problem.severity == Severity::warning ? "warning"
                                                                   : "note";
        if (problem.line > 0) {
            printText(out, "%s: line %d: %s\n", kind, problem.line, problem.text.c_str());
        } else {
            printText(out, "%s: %s\n", kind, problem.text.c_str());
        }
    }
}

} // namespace vyx::ctl
