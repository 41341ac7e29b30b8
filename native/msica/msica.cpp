// The installer package's custom actions (vyxmsi.dll, see CMakeLists.txt).
//
// VyxPrepare runs first, in the package's own session (immediate): it reads
// the public properties as data (never formatted into a command), learns
// which service the folder's VYXService.exe is registered as and whether it
// runs, and hands each deferred action its fields in CustomActionData, each
// field as its length, ":" and its bytes, so that no value can split or add
// one. The deferred actions run as the installer's service (SYSTEM):
//
//   VyxStop       stops the service before an upgrade's or a repair's programs are replaced
//   VyxConfigure  makes VYXService.dat (from CONFIGFILE or the sample) when there is none and runs
//                 "vyxctl install --keep" with the given keys, account and start type
//   VyxStart      starts the service again when it ran before
//   VyxRemove     the package's final removal: "vyxctl remove"
//
// Every line vyxctl prints goes into the installer's log (MsiProcessMessage,
// INSTALLMESSAGE_INFO), which no program run as an EXE action can write to.
// A registration the administrator asked for (any property given, a prepared
// file found) that vyxctl refuses fails the install with
// ERROR_INSTALL_FAILURE (msiexec: 1603), and the installer rolls it back.
#include "advice.h"
#include "files.h"
#include "folder.h"
#include "lookup.h"
#include "manager.h"
#include "preshutdown.h"
#include "settable_keys.h"
#include "settings.h"
#include "trace_reader.h"

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The modes of VyxConfigure.
const char* const kRequired = "required"; // asked for: vyxctl's refusal fails the install
const char* const kKept = "kept";         // an upgrade or a repair given nothing: vyxctl's refusal is logged
const char* const kCheckOnly = "check";   // a first install given nothing: the check's report and the advice

std::string property(MSIHANDLE install, const char* name) {
    char none[1] = "";
    DWORD size = 0;
    const UINT asked = MsiGetPropertyA(install, name, none, &size);
    if (asked != ERROR_MORE_DATA && asked != ERROR_SUCCESS) {
        return "";
    }
    std::string value(size + 1, '\0');
    size += 1;
    if (MsiGetPropertyA(install, name, value.data(), &size) != ERROR_SUCCESS) {
        return "";
    }
    value.resize(size);
    return value;
}

// One line into the installer's log; the text is the record's field, never
// its template, so that brackets in it are not read as properties.
void say(MSIHANDLE install, const std::string& text, INSTALLMESSAGE kind = INSTALLMESSAGE_INFO) {
    const MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringA(record, 0, "[1]");
    MsiRecordSetStringA(record, 1, text.c_str());
    MsiProcessMessage(install, kind, record);
    MsiCloseHandle(record);
}

void fail(MSIHANDLE install, const std::string& text) {
    say(install, text, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR));
}

std::string pack(const std::vector<std::string>& fields) {
    std::string data;
    for (const std::string& field : fields) {
        data += std::to_string(field.size()) + ":" + field;
    }
    return data;
}

std::vector<std::string> unpack(const std::string& data) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t colon = data.find(':', at);
        if (colon == std::string::npos) {
            break;
        }
        const std::size_t size = std::strtoul(data.substr(at, colon - at).c_str(), nullptr, 10);
        fields.push_back(data.substr(colon + 1, size));
        at = colon + 1 + size;
    }
    return fields;
}

std::string withBackslash(std::string folder) {
    if (!folder.empty() && folder.back() != '\\') {
        folder += '\\';
    }
    return folder;
}

// Runs the folder's vyxctl.exe with `args`, its input the NUL device (a
// password prompt ends at once), and logs each line it printed. Its output
// goes to a temporary file, not a pipe: a program it starts that keeps the
// standard handles open would hold a pipe's reader forever. Its exit code,
// or -1 when it could not be run.
int runVyxctl(MSIHANDLE install, const std::string& folder, const std::vector<std::string>& args) {
    const std::string program = folder + "vyxctl.exe";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string command = vyx::ctl::commandLine(argv);
    say(install, "Running " + command);

    char tempDir[MAX_PATH + 1];
    char tempName[MAX_PATH + 1];
    if (GetTempPathA(sizeof(tempDir), tempDir) == 0 || GetTempFileNameA(tempDir, "vyx", 0, tempName) == 0) {
        say(install,
            "vyxctl not run: no temporary file for its output: " + vyx::ctl::errorText(GetLastError()));
        return -1;
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE output = CreateFileA(
        tempName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    const HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                     OPEN_EXISTING, 0, nullptr);
    int exitCode = -1;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    if (output == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
        say(install, "vyxctl not run: " + vyx::ctl::errorText(GetLastError()));
    } else if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, folder.c_str(), &startup, &process)) {
        say(install, "vyxctl not run: " + vyx::ctl::errorText(GetLastError()));
    } else {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        exitCode = GetExitCodeProcess(process.hProcess, &code) ? static_cast<int>(code) : -1;
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        std::string text;
        char buffer[4096];
        DWORD got = 0;
        SetFilePointer(output, 0, nullptr, FILE_BEGIN);
        while (ReadFile(output, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
            text.append(buffer, got);
        }
        for (const std::string& line : vyx::ctl::textLines(text)) {
            say(install, "vyxctl| " + line);
        }
        say(install, "vyxctl " + args.front() + " ended with " + std::to_string(exitCode));
    }
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
    if (output != INVALID_HANDLE_VALUE) {
        CloseHandle(output);
    }
    return exitCode;
}

// The registration of `name` as vyxctl install's options, to register it
// again as it was (--account, --start, --description); empty when it cannot
// be read. Windows' installer runs an upgrade's removal of the old package
// with UPGRADINGPRODUCTCODE set, so that it keeps the service; an older
// package, or an installer that does not set it (Wine's), removes it, and
// the new package then registers it again with these, never with more.
std::vector<std::string> registrationOptions(const std::string& name) {
    std::vector<std::string> options;
    const SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = manager ? OpenServiceA(manager, name.c_str(), SERVICE_QUERY_CONFIG) : nullptr;
    std::vector<BYTE> config(8192);
    std::vector<BYTE> description(8192);
    DWORD needed = 0;
    SERVICE_DELAYED_AUTO_START_INFO delayed{};
    if (service != nullptr &&
        QueryServiceConfigA(service, reinterpret_cast<QUERY_SERVICE_CONFIGA*>(config.data()),
                            static_cast<DWORD>(config.size()), &needed) &&
        QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, description.data(),
                             static_cast<DWORD>(description.size()), &needed)) {
        const auto* c = reinterpret_cast<const QUERY_SERVICE_CONFIGA*>(config.data());
        const auto* d = reinterpret_cast<const SERVICE_DESCRIPTIONA*>(description.data());
        const bool isDelayed =
            QueryServiceConfig2A(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                                 reinterpret_cast<BYTE*>(&delayed), sizeof(delayed), &needed) &&
            delayed.fDelayedAutostart;
        const char* start = c->dwStartType != SERVICE_AUTO_START ? "demand" : isDelayed ? "delayed" : "auto";
        options = {"--start", start};
        if (c->lpServiceStartName != nullptr && *c->lpServiceStartName != '\0') {
            options.insert(options.end(), {"--account", c->lpServiceStartName});
        }
        if (d->lpDescription != nullptr && *d->lpDescription != '\0') {
            options.insert(options.end(), {"--description", d->lpDescription});
        }
    }
    if (service != nullptr) {
        CloseServiceHandle(service);
    }
    if (manager != nullptr) {
        CloseServiceHandle(manager);
    }
    return options;
}

// The folder of the package file itself, where Group Policy's software
// installation (which passes no properties) finds a prepared VYXService.dat.
std::string packageFolder(MSIHANDLE install) {
    const std::string database = property(install, "OriginalDatabase");
    const std::size_t slash = database.find_last_of("\\/");
    return slash == std::string::npos ? "" : database.substr(0, slash + 1);
}

} // namespace

extern "C" UINT __stdcall VyxPrepare(MSIHANDLE install) {
    const std::string folder = withBackslash(property(install, "INSTALLDIR"));
    const std::string exe = folder + "VYXService.exe";
    const std::string dat = folder + "VYXService.dat";

    // The service this folder's program is registered as, and whether it runs now.
    DWORD error = 0;
    const std::vector<std::string> names = vyx::ctl::servicesFor(exe, error);
    const std::string name = names.empty() ? "" : names.front();
    const DWORD state = name.empty() ? 0 : vyx::ctl::queryService(name).state;
    const bool running = state == SERVICE_RUNNING || state == SERVICE_START_PENDING;
    say(install, name.empty()
                     ? "No service is registered for " + exe
                     : "Service " + name + " is registered for " + exe + ", " + vyx::ctl::stateName(state));
    vyx::ctl::readFolderSettings(folder);
    // The bound vyxctl remove waits too: maxtimeout and the stop's margin.
    const std::uint64_t boundMs = vyx::stopNeedsMs(vyx::settings.maxtimeout.load());
    if (running) {
        MsiSetPropertyA(install, "VYX_RUNNING", "1");
    }
    MsiSetPropertyA(install, "VyxStop", pack({name, std::to_string(boundMs)}).c_str());
    MsiSetPropertyA(install, "VyxStart", pack({name}).c_str());
    MsiSetPropertyA(install, "VyxRemove", pack({folder}).c_str());

    // What the administrator gave: each key's property, the account, the
    // start type, a prepared file.
    std::vector<std::string> args{"install", "--keep"};
    bool given = false;
    // Each settable key of VYXService.dat, which a public property of its name in capitals sets.
    for (const char* key : vyx::ctl::kSettableKeys) {
        std::string upper(key);
        for (char& c : upper) {
            c = static_cast<char>(c - 'a' + 'A');
        }
        const std::string value = property(install, upper.c_str());
        if (!value.empty()) {
            args.insert(args.end(), {"--set", std::string(key) + "=" + value});
            given = true;
        }
    }
    for (const auto& [option, propertyName] :
         {std::pair{"--account", "ACCOUNT"}, std::pair{"--start", "STARTTYPE"}}) {
        const std::string value = property(install, propertyName);
        given = given || !value.empty();
        if (!value.empty() && name.empty()) {
            args.insert(args.end(), {option, value});
        }
    }
    // The account is given what the service writes by vyxctl itself, so that
    // the package leaves a service that can save its settings and trace.
    if (name.empty() && !property(install, "ACCOUNT").empty()) {
        args.push_back("--grant");
    }
    // A registration there is stays as it is (--keep); should it be gone by
    // the time the new programs are in place, it comes back as it was.
    if (!name.empty()) {
        const std::vector<std::string> options = registrationOptions(name);
        args.insert(args.end(), options.begin(), options.end());
    }
    std::string config = property(install, "CONFIGFILE");
    const std::string beside = packageFolder(install) + "VYXService.dat";
    if (config.empty() && !beside.empty() && vyx::fileExists(beside)) {
        config = beside;
        say(install, "Found " + beside + " beside the package");
    }
    const bool first = property(install, "Installed").empty() && property(install, "VYX_OLDER_FOUND").empty();
    const bool prepared = vyx::fileExists(dat);
    const char* mode = given || !config.empty() || (first && prepared) ? kRequired
                       : first                                         ? kCheckOnly
                                                                       : kKept;
    std::vector<std::string> fields{folder, mode, config};
    fields.insert(fields.end(), args.begin(), args.end());
    MsiSetPropertyA(install, "VyxConfigure", pack(fields).c_str());
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall VyxConfigure(MSIHANDLE install) {
    const std::vector<std::string> fields = unpack(property(install, "CustomActionData"));
    if (fields.size() < 4) {
        fail(install, "VyxConfigure: no data from VyxPrepare");
        return ERROR_INSTALL_FAILURE;
    }
    const std::string& folder = fields[0];
    const std::string mode = fields[1];
    const std::string& config = fields[2];
    const std::vector<std::string> args(fields.begin() + 3, fields.end());
    const bool required = mode == kRequired;
    const std::string dat = folder + "VYXService.dat";

    bool made = false;
    if (!vyx::fileExists(dat)) {
        const std::string source = config.empty() ? folder + "VYXService.dat.sample" : config;
        if (!CopyFileA(source.c_str(), dat.c_str(), TRUE)) {
            const std::string why =
                "Cannot copy " + source + " to " + dat + ": " + vyx::ctl::errorText(GetLastError());
            if (required) {
                fail(install, why + "; nothing is registered, the install is rolled back");
                return ERROR_INSTALL_FAILURE;
            }
            say(install, why);
            return ERROR_SUCCESS;
        }
        made = true;
        say(install, dat + " made from " + source);
    } else {
        say(install, dat + " is kept as it is" +
                         (config.empty() ? std::string() : "; CONFIGFILE " + config + " is not used"));
    }

    if (mode == kCheckOnly) {
        runVyxctl(install, folder, {"check"});
        say(install, "The service is not registered: the package was given none of SERVERNAME, STARTCMD, "
                     "STOPCMD, KILLCMD, MAXTIMEOUT, INCREMENTVAL, STARTTIME, DEBUGLOG, CONFIGFILE, ACCOUNT, "
                     "STARTTYPE and found no prepared VYXService.dat. Edit " +
                         dat + ", then register it with:");
        say(install, "  " + vyx::ctl::commandLine({folder + "vyxctl.exe", "install"}));
        return ERROR_SUCCESS;
    }
    DWORD error = 0;
    const bool registeredBefore = !vyx::ctl::servicesFor(folder + "VYXService.exe", error).empty();
    const int exitCode = runVyxctl(install, folder, args);
    if (exitCode == 0) {
        return ERROR_SUCCESS;
    }
    if (!required) {
        say(install, "The service is not registered (vyxctl install ended with " + std::to_string(exitCode) +
                         "; the lines above say why); register it with: " +
                         vyx::ctl::commandLine({folder + "vyxctl.exe", "install"}));
        return ERROR_SUCCESS;
    }
    if (made) {
        DeleteFileA(dat.c_str()); // the installer rolls back only what its tables name
    }
    // A registration this install made and could not complete (the account's
    // rights not given) goes with the programs it names.
    if (!registeredBefore && !vyx::ctl::servicesFor(folder + "VYXService.exe", error).empty()) {
        runVyxctl(install, folder, {"remove"});
    }
    fail(install, "The service was not registered: vyxctl install ended with " + std::to_string(exitCode) +
                      " (the lines above say why); the install is rolled back");
    return ERROR_INSTALL_FAILURE;
}

extern "C" UINT __stdcall VyxStop(MSIHANDLE install) {
    const std::vector<std::string> fields = unpack(property(install, "CustomActionData"));
    if (fields.size() != 2 || fields[0].empty()) {
        return ERROR_SUCCESS;
    }
    const std::string& name = fields[0];
    const std::uint64_t boundMs = std::strtoull(fields[1].c_str(), nullptr, 10);
    say(install, "Stopping " + name + " while its programs are replaced (waiting at most " +
                     std::to_string(boundMs / 1000) + " seconds)");
    vyx::ctl::StopWatch watch;
    watch.changed = [&](DWORD state) { say(install, std::string("  ") + vyx::ctl::stateName(state)); };
    watch.settling = [&](DWORD) { say(install, "  waiting for its start to settle"); };
    const DWORD stopped = vyx::ctl::stopService(name, boundMs, watch);
    if (stopped != 0 && stopped != ERROR_SERVICE_DOES_NOT_EXIST) {
        // Its programs are not replaced under it: the installer rolls back and it runs on.
        fail(install, "Cannot stop " + name + ": " + vyx::ctl::errorText(stopped) +
                          "; nothing is replaced, the install is rolled back");
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall VyxStart(MSIHANDLE install) {
    const std::vector<std::string> fields = unpack(property(install, "CustomActionData"));
    if (fields.empty() || fields[0].empty()) {
        return ERROR_SUCCESS;
    }
    const std::string& name = fields[0];
    const SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = manager ? OpenServiceA(manager, name.c_str(), SERVICE_START) : nullptr;
    const bool started = service != nullptr && StartServiceA(service, 0, nullptr);
    const DWORD error = started ? 0 : GetLastError();
    if (service) {
        CloseServiceHandle(service);
    }
    if (manager) {
        CloseServiceHandle(manager);
    }
    // The programs are in place; a start that fails is the service's to tell (its trace and events).
    say(install, started || error == ERROR_SERVICE_ALREADY_RUNNING
                     ? "Started " + name + " again, as it ran before"
                     : "Cannot start " + name + " again: " + vyx::ctl::errorText(error) +
                           "; start it with: " + vyx::ctl::commandLine({"sc", "start", name}));
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall VyxRemove(MSIHANDLE install) {
    const std::vector<std::string> fields = unpack(property(install, "CustomActionData"));
    if (fields.empty()) {
        return ERROR_SUCCESS;
    }
    // A service already removed by hand (exit 5) does not block the removal of the package.
    runVyxctl(install, fields[0], {"remove"});
    say(install, fields[0] + "VYXService.dat is kept (it holds the commands and the learned values)");
    return ERROR_SUCCESS;
}
