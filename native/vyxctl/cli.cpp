// vyxctl's command line (see cli.h): the usage and each verb's help, the
// parsing of the options, and the call of the verb's function (verbs.h).
// Each verb reads the folder's VYXService.dat with the service's own
// settings code, so the service name and the timings it uses are the ones
// the service will use.
#include "cli.h"

#include "folder.h"
#include "print.h"
#include "settings.h"
#include "verbs.h"
#include "win32.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vyx::ctl {
namespace {

const char* const kExitCodes = "Exit codes:\n"
                               "  0  done; check: no problems; status: the service is running\n"
                               "  1  check: warnings only\n"
                               "  2  check found errors (install refuses on them unless --force),\n"
                               "     or VYXService.dat (status --output: its file) could not be written\n"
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
                               " 11  status: running, but its start command still runs (the server is\n"
                               "     starting)\n"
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
    {"status", "Usage: vyxctl status [FOLDER] [--json | --prometheus] [--output FILE]\n"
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
               "a VYXService.dat it could not read as text, 11: running, but its start command still\n"
               "runs (the server is starting).\n"
               "  --json        the same as one JSON object (schema: vyxctl-status.schema.json)\n"
               "  --prometheus  the same as metrics in the Prometheus text format\n"
               "  --output      writes that form to FILE instead (a file in the same folder, then\n"
               "                renamed over FILE, so that a reader never sees half of it; the\n"
               "                exit code is the same; 2: FILE could not be written)\n"},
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
    bool json = false;
    bool prometheus = false;
    std::optional<std::string> output;
    InstallOptions install;
};

// Parses the arguments after the verb; false (with the message printed) on a usage error.
bool parseOptions(const std::vector<std::string>& args, bool installOptions, bool jsonOption,
                  bool statusOptions, Options& o, std::FILE* err) {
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
        if (statusOptions && a == "--prometheus") {
            o.prometheus = true;
            continue;
        }
        if (installOptions && (a == "--force" || a == "--keep" || a == "--grant")) {
            (a == "--force" ? o.install.force : a == "--keep" ? o.install.keep : o.install.grant) = true;
            continue;
        }
        if (installOptions && a == "--set") {
            if (i + 1 == args.size()) {
                printText(err, "vyxctl: %s needs a value\n", a.c_str());
                return false;
            }
            o.install.sets.push_back(args[++i]);
            continue;
        }
        if (installOptions) {
            valued = a == "--start"         ? &o.install.start
                     : a == "--account"     ? &o.install.account
                     : a == "--description" ? &o.install.description
                     : a == "--servername"  ? &o.install.servername
                                            : nullptr;
        }
        if (statusOptions && a == "--output") {
            valued = &o.output;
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

} // namespace

int run(int argc, char** argv, std::FILE* out, std::FILE* err) {
    // First of all: DLLs from the system folder only, never from this
    // program's folder or the current one, where whoever may add a file
    // would have it run with the rights of the administrator running vyxctl.
    // It fails only for flags it does not know.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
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
    if (!parseOptions(args, verb == "install", verb == "check" || verb == "status", verb == "status", o,
                      err)) {
        printText(err, "\n%s", help->text);
        return kUsage;
    }
    if ((o.json && o.prometheus) || (o.output && !o.json && !o.prometheus)) {
        printText(err, "vyxctl: %s\n\n%s",
                  o.json && o.prometheus ? "--json or --prometheus, not both"
                                         : "--output writes the --json or the --prometheus form",
                  help->text);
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
        return installVerb(folder, o.install, out, err);
    }
    if (verb == "remove") {
        return removeVerb(folder, out, err);
    }
    if (verb == "preshutdown") {
        return preshutdownVerb(folder, out, err);
    }
    const StatusForm form = o.json         ? StatusForm::json
                            : o.prometheus ? StatusForm::prometheus
                                           : StatusForm::text;
    return statusVerb(folder, form, o.output, out, err);
}

} // namespace vyx::ctl
