// vyxctl's command line (see cli.h). Each verb reads the folder's
// VYXService.dat with the service's own settings code, so the service name
// and the timings it uses are the ones the service will use.
#include "cli.h"

#include "advice.h"
#include "check.h"
#include "check_paths.h"
#include "folder.h"
#include "install.h"
#include "lookup.h"
#include "manager.h"
#include "password.h"
#include "preshutdown_verb.h"
#include "print.h"
#include "servername.h"
#include "settings.h"
#include "status.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyx::ctl {
namespace {

// Beyond maxtimeout (the stop command's limit), the time the service takes
// to run the kill command, rewrite its file and report.
constexpr std::uint64_t kStopMarginSeconds = 30;

const char* const kExitCodes = "Exit codes:\n"
                               "  0  done; check: no problems; status: the service is running\n"
                               "  1  check: warnings only\n"
                               "  2  check found errors (install refuses on them unless --force),\n"
                               "     or VYXService.dat could not be written\n"
                               "  3  install: the service, or its display name, already exists, or this\n"
                               "     VYXService.exe is registered under another name\n"
                               "  4  access denied, or the service manager or the registry refused;\n"
                               "     install --grant: a right could not be given (the service stays\n"
                               "     registered)\n"
                               "  5  remove, status: no such service\n"
                               "  6  remove: the service did not stop in time (it is left installed)\n"
                               "  7  status: the service is installed and not running\n"
                               "  8  status: running, but its start command failed\n"
                               "  9  remove, status, install, preshutdown: the service of the name\n"
                               "     VYXService.dat gives is another program's; it is left as it is\n"
                               " 10  status: running with no start command, or on a VYXService.dat it\n"
                               "     could not read as text\n"
                               " 64  the command line is wrong; install: or --account names no account\n"
                               "     a service can run as\n";

#ifndef VYX_VERSION
#define VYX_VERSION "0.0.0"
#endif

const char* const kUsageText =
    "Usage: vyxctl VERB [FOLDER] [OPTIONS]\n"
    "\n"
    "FOLDER holds VYXService.exe and VYXService.dat (the path of either file names its folder too);\n"
    "without it, the folder of vyxctl.exe.\n"
    "The service's name is the file's servername followed by \"Service\" (vyxService without one).\n"
    "\n"
    "Verbs:\n"
    "  check        the settings the service will use, and every problem of the file and the\n"
    "               registration\n"
    "  install      register the service and its event-log source (after the check)\n"
    "  remove       stop the service if it runs, delete it and its event-log source\n"
    "  status       the service's state, its learned timings and the end of its trace file\n"
    "  preshutdown  raise the time the machine's shutdown gives the service's stop\n"
    "  version      vyxctl's version (also --version)\n"
    "\n"
    "Verbs may be written in any case. vyxctl VERB --help says more about one verb.\n";

struct VerbHelp {
    const char* verb;
    const char* text;
};

const VerbHelp kVerbHelp[] = {
    {"check", "Usage: vyxctl check [FOLDER] [--json]\n"
              "\n"
              "Prints the settings the service will use, then every problem, one line each with the line\n"
              "of VYXService.dat it is on: unknown keys, lines the first start will drop, numbers,\n"
              "encodings, the commands and their programs, the trace file's folder, and the service's\n"
              "registration. Exit code 0: no problems, 1: warnings only, 2: errors.\n"
              "  --json  the same as one JSON object (schema: vyxctl-check.schema.json)\n"},
    {"install",
     "Usage: vyxctl install [FOLDER] [--start auto|delayed|demand] [--account NAME]\n"
     "                      [--description TEXT] [--servername NAME] [--set KEY=VALUE]...\n"
     "                      [--grant] [--keep] [--force]\n"
     "\n"
     "Runs the check and refuses on errors (--force installs all the same). Registers the\n"
     "service with the quoted path of VYXService.exe in FOLDER, a display name and a\n"
     "description, and the event-log source of the same name.\n"
     "  --start        auto (the default), delayed (auto, after the other auto-start\n"
     "                 services) or demand (started by hand)\n"
     "  --account      the account the service runs as. Without a password: LocalSystem (the\n"
     "                 default), LocalService, NetworkService, NT SERVICE\\<the service's name>\n"
     "                 (its virtual account) or a managed account (DOMAIN\\name$); for any other\n"
     "                 (e.g. .\\svcuser) the password is read from the console with the echo off,\n"
     "                 and the account is granted the right to log on as a service\n"
     "  --grant        with an --account other than LocalSystem, once the service is\n"
     "                 registered, give the account the rights install otherwise prints as\n"
     "                 icacls lines: read and write of VYXService.dat's data, and Modify on\n"
     "                 the trace file's folder when it is a folder of its own (made when\n"
     "                 missing); nothing on the service's folder or its programs\n"
     "  --description  the text the Services console shows\n"
     "  --servername   first sets the servername line of VYXService.dat to NAME (added as\n"
     "                 the first line when there is none; the file is made when missing);\n"
     "                 when the install fails, the file is put back as it was\n"
     "  --set          the same for another key: servername, startcmd, stopcmd, killcmd,\n"
     "                 maxtimeout, incrementval, starttime or debuglog (a value holds no \"=\"\n"
     "                 and no line end)\n"
     "  --keep         when the service is registered for this VYXService.exe already, keep\n"
     "                 its registration as it is (account, start type, description, time-outs,\n"
     "                 recovery) and only write the --servername and --set lines\n"
     "  --force        install even when the check found errors\n"
     "Exit code 0: installed, 2: check errors or VYXService.dat not written, 3: the service\n"
     "already exists, 4: refused (run as administrator), or --grant could not give a right\n"
     "(the service stays registered), 9: a service of that name is another\n"
     "program's (give this folder another --servername), 64: wrong command line or unknown account.\n"},
    {"remove", "Usage: vyxctl remove [FOLDER]\n"
               "\n"
               "Stops the service if it runs, showing each state it goes through, and waits at most its\n"
               "maxtimeout and 30 seconds more (a start under way is first let settle); then deletes the\n"
               "service and its event-log source.\n"
               "VYXService.dat and the trace file are left as they are.\n"
               "Exit code 0: removed, 4: refused, 5: no such service, 6: it did not stop in time, or its\n"
               "start did not settle (it is left installed), 9: the service of that name is another\n"
               "program's (left as it is).\n"},
    {"preshutdown", "Usage: vyxctl preshutdown [FOLDER]\n"
                    "\n"
                    "Raises the service's pre-shutdown time-out (how long the machine's shutdown waits for\n"
                    "the service to stop) to maxtimeout + 30 seconds, at most 600; never lowers it.\n"
                    "Exit code 0: done, 4: refused (run as administrator), 5: no such service, 9: the\n"
                    "service of that name is another program's (left as it is).\n"},
    {"status", "Usage: vyxctl status [FOLDER] [--json]\n"
               "\n"
               "Finds the service by the name VYXService.dat gives, else by the binary path of\n"
               "VYXService.exe in FOLDER. Prints its state and process id, what went wrong with its\n"
               "commands since its process started (its event-log entries and trace), how the last\n"
               "stop ended, its timings and where each comes from (learned and kept in VYXService.dat,\n"
               "or the default; while it runs, what this run learned), and the last ten lines of the\n"
               "trace file when tracing is on.\n"
               "Exit code 0: running, 4: the service manager refused, 5: no such service, 7: installed\n"
               "and not running, 8: running, but its start command failed, 9: the service of that name\n"
               "is another program's (shown, nothing done), 10: running with no start command, or on\n"
               "a VYXService.dat it could not read as text.\n"
               "  --json  the same as one JSON object (schema: vyxctl-status.schema.json)\n"},
};

bool isVersion(const std::string& arg) {
    return arg == "version" || arg == "--version";
}

bool isHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h" || arg == "/?";
}

struct Options {
    std::string folder;
    bool folderGiven = false;
    bool help = false;
    std::optional<std::string> start;
    std::optional<std::string> account;
    std::optional<std::string> description;
    std::optional<std::string> servername;
    std::vector<std::string> sets; // KEY=VALUE, as given
    bool keep = false;
    bool force = false;
    bool grant = false;
    bool json = false;
};

// The keys install --set writes: the ones an administrator gives, not the
// learned values the service keeps for itself.
const char* const kSettableKeys[] = {"servername", "startcmd",     "stopcmd",   "killcmd",
                                     "maxtimeout", "incrementval", "starttime", "debuglog"};

// Parses the arguments after the verb; false (with the message printed) on a usage error.
bool parseOptions(const std::vector<std::string>& args, bool installOptions, bool jsonOption, Options& o,
                  std::FILE* err) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::optional<std::string>* valued = nullptr;
        if (isHelp(a)) {
            o.help = true;
            continue;
        }
        if (jsonOption && a == "--json") {
            o.json = true;
            continue;
        }
        if (installOptions && (a == "--force" || a == "--keep" || a == "--grant")) {
            (a == "--force" ? o.force : a == "--keep" ? o.keep : o.grant) = true;
            continue;
        }
        if (installOptions && a == "--set") {
            if (i + 1 == args.size()) {
                printText(err, "vyxctl: %s needs a value\n", a.c_str());
                return false;
            }
            o.sets.push_back(args[++i]);
            continue;
        }
        if (installOptions) {
            valued = a == "--start"         ? &o.start
                     : a == "--account"     ? &o.account
                     : a == "--description" ? &o.description
                     : a == "--servername"  ? &o.servername
                                            : nullptr;
        }
        if (valued != nullptr) {
            if (i + 1 == args.size()) {
                printText(err, "vyxctl: %s needs a value\n", a.c_str());
                return false;
            }
            *valued = args[++i];
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            printText(err, "vyxctl: unknown option %s\n", a.c_str());
            return false;
        }
        if (o.folderGiven) {
            printText(err, "vyxctl: one folder only (%s, then %s)\n", o.folder.c_str(), a.c_str());
            return false;
        }
        o.folder = a;
        o.folderGiven = true;
    }
    return true;
}

// The folder the verb works on; empty (with the message printed) when it cannot be made absolute.
std::string folderOf(const Options& o, std::FILE* err) {
    const std::string folder = serviceFolder(o.folder);
    if (folder.empty()) {
        printText(err, "vyxctl: cannot find the folder %s\n", o.folder.c_str());
    }
    return folder;
}

std::uint64_t stopBoundMs() {
    const std::int32_t limit = std::max<std::int32_t>(0, settings.maxtimeout.load());
    return (static_cast<std::uint64_t>(limit) + kStopMarginSeconds) * 1000;
}

// The exit code for an error of the manager or the registry, with its message;
// `name` is the service's, for the plain words when it does not exist.
int refusal(DWORD error, const std::string& name, const std::string& what, std::FILE* err) {
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
        printText(err, "vyxctl: no service named %s is installed\n", name.c_str());
        return kNoService;
    }
    printText(err, "vyxctl: %s: %s\n", what.c_str(), errorText(error).c_str());
    return kRefused;
}

int checkVerb(const std::string& folder, bool json, std::FILE* out) {
    CheckReport report = checkFolder(folder);
    checkRegistration(queryRegistration(report.serviceName), folder, report);
    checkPreshutdown(report.serviceName, folder, report);
    completeProblems(report);
    if (json) {
        printReportJson(report, out);
    } else {
        printReport(report, out);
    }
    return exitStatus(report);
}

// Writes each line into the file at `dat`; the guard gets what the file held
// before the first, to put it back. False (said on `err`) when one failed.
bool writeLines(const std::string& dat, const std::vector<std::pair<std::string, std::string>>& lines,
                FileGuard& guard, std::FILE* out, std::FILE* err) {
    bool first = true;
    for (const auto& [key, value] : lines) {
        FileBefore before;
        // Each rewrite replaces the file in one step: one that fails changed nothing.
        if (!setKeyLine(dat, key, value, before)) {
            printText(err, "vyxctl: cannot write %s\n", dat.c_str());
            return false;
        }
        if (first) {
            guard.rewritten(std::move(before));
            first = false;
        }
        printText(out, "%s: %s=%s\n", dat.c_str(), key.c_str(), value.c_str());
    }
    return true;
}

std::optional<StartType> startTypeNamed(const std::string& name) {
    if (name == "auto") {
        return StartType::automatic;
    }
    if (name == "delayed") {
        return StartType::delayed;
    }
    if (name == "demand") {
        return StartType::demand;
    }
    return std::nullopt;
}

// The lines install writes, key and value, from --servername and --set;
// false (with the message printed) when one is not a line the service reads
// back whole as that key.
bool linesToWrite(const Options& o, std::vector<std::pair<std::string, std::string>>& lines, std::FILE* err) {
    if (o.servername) {
        lines.emplace_back("servername", *o.servername);
    }
    for (const std::string& given : o.sets) {
        const std::size_t eq = given.find('=');
        const std::string key = lowerCase(given.substr(0, eq));
        if (eq == std::string::npos ||
            std::find(std::begin(kSettableKeys), std::end(kSettableKeys), key) == std::end(kSettableKeys)) {
            printText(err,
                      "vyxctl: --set %s: KEY=VALUE with one of the keys servername, startcmd, stopcmd, "
                      "killcmd, maxtimeout, incrementval, starttime, debuglog\n",
                      given.c_str());
            return false;
        }
        const std::string value = given.substr(eq + 1);
        if (!validKeyValue(value)) {
            printText(err, "vyxctl: --set %s: a value is not empty and holds no \"=\" or line end\n",
                      key.c_str());
            return false;
        }
        lines.emplace_back(key, value);
    }
    for (const auto& [key, value] : lines) {
        if (key == "servername" && !validServerName(value)) {
            printText(err,
                      "vyxctl: servername %s: a server name holds no \"=\", line end, \\ or /, and at most "
                      "249 characters\n",
                      value.c_str());
            return false;
        }
    }
    return true;
}

int installVerb(const std::string& folder, const Options& o, std::FILE* out, std::FILE* err) {
    const std::optional<StartType> start = startTypeNamed(o.start.value_or("auto"));
    if (!start) {
        printText(err, "vyxctl: --start takes auto, delayed or demand, not %s\n", o.start->c_str());
        return kUsage;
    }
    std::vector<std::pair<std::string, std::string>> lines;
    if (!linesToWrite(o, lines, err)) {
        return kUsage;
    }
    const std::string dat = fileIn(folder, "VYXService.dat");
    const std::string exe = fileIn(folder, "VYXService.exe");
    // The name the service will have: the file's, or the one --servername sets.
    readFolderSettings(folder);
    for (const auto& [key, value] : lines) {
        if (key == "servername" && value.empty()) {
            // "servername=" gives no value, so the service reads no name from it: its default.
            const ServiceSettings defaults;
            settings.SERVERNAME = defaults.SERVERNAME;
            settings.SERVICE_NAME = defaults.SERVICE_NAME;
        } else if (key == "servername") {
            setProperty("servername", value);
        }
    }
    // Another program's service of that name, and one program under two
    // names: refused before a password is asked or anything changes.
    if (const int refused = refuseUnlessOwn(folder, settings.SERVICE_NAME, exe, err)) {
        return refused;
    }
    if (const int refused = refuseOtherName(folder, exe, settings.SERVICE_NAME, err)) {
        return refused;
    }
    std::string registered;
    const bool kept =
        o.keep && registeredPath(settings.SERVICE_NAME, registered) == 0 && startsProgram(registered, exe);
    if (kept) {
        // An upgrade or repair: the registration is the administrator's, left
        // as it is; only the given lines change, and not past a check error.
        FileGuard guard(dat, err);
        if (!lines.empty()) {
            if (!writeLines(dat, lines, guard, out, err)) {
                return kErrors;
            }
        }
        CheckReport report = checkFolder(folder);
        checkRegistration(queryRegistration(report.serviceName), folder, report);
        printReport(report, out);
        if (!lines.empty() && exitStatus(report) == kErrors && !o.force) {
            printText(err, "vyxctl: not changed: the check found errors in the new lines\n");
            return kErrors;
        }
        guard.keep();
        printText(out,
                  "Kept the registration of %s as it is (account, start type, description, time-outs, "
                  "recovery)%s\n",
                  report.serviceName.c_str(),
                  o.account || o.start || o.description || o.grant
                      ? "; --account, --start, --description and --grant apply to a new "
                        "registration only"
                      : "");
        return kDone;
    }
    // The account (and its password) first, before anything changes: a typist
    // may end vyxctl at the prompt with Ctrl+C. Its virtual account is named
    // after the service the file will name.
    Secret password;
    Account account;
    if (o.account) {
        int refused = 0;
        const std::optional<Account> asked =
            askAccount(*o.account, settings.SERVICE_NAME, password, refused, err);
        if (!asked) {
            return refused;
        }
        account = *asked;
    }
    // The servername is written next, so that the check reads the file the
    // service will read; until the service is registered it can be put back.
    FileGuard guard(dat, err);
    if (!writeLines(dat, lines, guard, out, err)) {
        return kErrors;
    }

    CheckReport report = checkFolder(folder, o.account.value_or(""));
    printReport(report, out);
    if (exitStatus(report) == kErrors && !o.force) {
        printText(err, "vyxctl: not installed: the check found errors (--force installs all the same)\n");
        return kErrors;
    }

    NewService s;
    s.name = report.serviceName;
    s.displayName = settings.SERVERNAME.empty() ? "vyx server" : settings.SERVERNAME + " server";
    s.binaryPath = "\"" + exe + "\"";
    s.start = *start;
    s.description =
        o.description.value_or("Runs the " + (settings.SERVERNAME.empty() ? "vyx" : settings.SERVERNAME) +
                               " server through the start, stop and kill commands of " + dat);
    const std::string traceFile = settings.debugEnabled ? settings.debugFileName : "";
    s.account = account.name;
    s.password = takesPassword(account.kind) ? &password : nullptr;
    const DWORD created = createService(s);
    if (created == ERROR_SERVICE_EXISTS) {
        // Registered since the look before the prompt, perhaps: removing it
        // is advised only where it is this folder's own.
        const NamedService now = ownerOf(s.name, exe);
        if (now.owner == Owner::another) {
            return refuseAnother(folder, s.name, now.binaryPath, exe, err);
        }
        printText(err, "vyxctl: %s: %s", s.name.c_str(), errorText(created).c_str());
        if (now.owner == Owner::thisProgram) {
            printText(err, "; it is this folder's: remove it first:\n  %s\n",
                      ctlCommand("remove", folder).c_str());
        } else {
            printText(err, "; its registration cannot be read: %s\n", errorText(now.error).c_str());
        }
        return kExists;
    }
    if (created == ERROR_DUPLICATE_SERVICE_NAME) {
        // Another service's display name: this folder's program is not
        // registered (that was looked at), so no remove from here reaches it.
        printText(err,
                  "vyxctl: display name \"%s\": %s; give this folder's program a servername of its own:\n"
                  "  %s\n",
                  s.displayName.c_str(), errorText(created).c_str(),
                  ctlCommand("install", folder, {"--servername", "NEW"}).c_str());
        return kExists;
    }
    if (created != 0) {
        return refusal(created, s.name, "cannot create " + s.name, err);
    }
    if (const DWORD error = registerEventSource(s.name, exe)) {
        deleteService(s.name); // without its source the service is not what install promises
        removeEventSource(s.name);
        return refusal(error, s.name,
                       "cannot register the event-log source " + s.name + ", nothing installed", err);
    }
    guard.keep();
    static const char* const kStartNames[] = {"auto", "delayed", "demand"};
    printText(out, "Installed %s: %s, start %s, account %s\n", s.name.c_str(), s.binaryPath.c_str(),
              kStartNames[static_cast<int>(*start)], s.account.empty() ? "LocalSystem" : s.account.c_str());
    printText(out, "Event-log source %s: %s\n", s.name.c_str(), exe.c_str());
    const int settled = settleAccount(account, folder, traceFile, o.grant, out, err);
    installPreshutdown(s.name, out);
    printText(out, "Start it with:\n  %s\n", commandLine({"sc", "start", s.name}).c_str());
    return settled;
}

int removeVerb(const std::string& folder, std::FILE* out, std::FILE* err) {
    const Target target = findTarget(folder, out, err);
    if (target.exit != 0) {
        return target.exit;
    }
    const std::string name = target.located.name;
    if (target.another) {
        return refuseAnother(folder, name, target.located.binaryPath, target.exe, err);
    }
    printText(out, "Service %s, found %s\n", name.c_str(),
              howFound(target.located, target.fileName, target.exe).c_str());
    const std::uint64_t bound = stopBoundMs();
    bool announced = false;
    DWORD settleHint = 0;
    DWORD lastState = 0;
    StopWatch watch;
    watch.changed = [&](DWORD state) {
        lastState = state;
        if (!announced) {
            printText(out, "Stopping %s (waiting at most %llu seconds)\n", name.c_str(),
                      static_cast<unsigned long long>(bound / 1000));
            announced = true;
        }
        printText(out, "  %s\n", stateName(state));
        std::fflush(out);
    };
    watch.settling = [&](DWORD waitHint) {
        settleHint = waitHint;
        printText(out,
                  "  %s takes no stop before its start has settled: waiting for it, as long as it moves on "
                  "within %s seconds each time\n",
                  name.c_str(), secondsToTenth(waitHint).c_str());
        std::fflush(out);
    };
    watch.processGone = [&](DWORD processId, DWORD error) {
        printText(out,
                  "  %s's process (id %lu) is gone, though the service manager still says %s (the stop "
                  "could not be sent: %s); its registration can still be removed\n",
                  name.c_str(), static_cast<unsigned long>(processId), stateName(lastState),
                  errorText(error).c_str());
        std::fflush(out);
    };
    const DWORD stopped = stopService(name, bound, watch);
    if (stopped == ERROR_SERVICE_REQUEST_TIMEOUT) {
        printText(err, "vyxctl: %s did not stop within %llu seconds; it is left installed\n", name.c_str(),
                  static_cast<unsigned long long>(bound / 1000));
        return kNotStopped;
    }
    if (stopped == ERROR_SERVICE_START_HANG) {
        printText(err,
                  "vyxctl: %s's start did not settle: it did not move on within %s seconds; it is left "
                  "installed\n",
                  name.c_str(), secondsToTenth(settleHint).c_str());
        return kNotStopped;
    }
    if (stopped != 0 && stopped != ERROR_PROCESS_ABORTED) {
        return refusal(stopped, name, "cannot stop " + name, err);
    }
    // Marked for deletion already, or gone once stopped because it was: it
    // goes when the last program holding it lets it go.
    const DWORD deleted = deleteService(name);
    if (deleted == ERROR_SERVICE_MARKED_FOR_DELETE) {
        printText(out, "%s was marked for deletion already: it goes when no program holds it open\n",
                  name.c_str());
    } else if (deleted != 0 && deleted != ERROR_SERVICE_DOES_NOT_EXIST) {
        return refusal(deleted, name, "cannot delete " + name, err);
    }
    if (const DWORD error = removeEventSource(name)) {
        return refusal(error, name, "deleted " + name + ", but not its event-log source", err);
    }
    printText(out, "Removed %s and its event-log source; %s and the trace file are left as they are\n",
              name.c_str(), settings.propFilePath.c_str());
    return kDone;
}

} // namespace

int run(int argc, char** argv, std::FILE* out, std::FILE* err) {
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (args.empty()) {
        printText(err, "%s\n%s", kUsageText, kExitCodes);
        return kUsage;
    }
    const std::string verb = lowerCase(args.front());
    args.erase(args.begin());
    if (isHelp(verb) || verb == "help") {
        printText(out, "%s\n%s", kUsageText, kExitCodes);
        return kDone;
    }
    if (isVersion(verb)) {
        printText(out, "vyxctl %s\n", VYX_VERSION);
        return kDone;
    }
    const VerbHelp* help = nullptr;
    for (const VerbHelp& h : kVerbHelp) {
        help = verb == h.verb ? &h : help;
    }
    if (help == nullptr) {
        printText(err, "vyxctl: unknown verb %s\n\n%s", argv[1], kUsageText);
        return kUsage;
    }
    Options o;
    if (!parseOptions(args, verb == "install", verb == "check" || verb == "status", o, err)) {
        printText(err, "\n%s", help->text);
        return kUsage;
    }
    if (o.help) {
        printText(out, "%s", help->text); // its own exit codes; --help alone lists them all
        return kDone;
    }
    const std::string folder = folderOf(o, err);
    if (folder.empty()) {
        return kUsage;
    }
    if (verb == "check") {
        return checkVerb(folder, o.json, out);
    }
    if (verb == "install") {
        return installVerb(folder, o, out, err);
    }
    if (verb == "remove") {
        return removeVerb(folder, out, err);
    }
    if (verb == "preshutdown") {
        return preshutdownVerb(folder, out, err);
    }
    return statusVerb(folder, o.json, out, err);
}

} // namespace vyx::ctl
