// The installer package's custom actions (vyxmsi.dll, see CMakeLists.txt):
// the installer's and the system's side of what plan.cpp decides.
//
// VyxPrepare runs first, in the package's own session (immediate): it reads
// the public properties as data (never formatted into a command), learns
// which service the folder's VYXService.exe is registered as, whether it
// runs and what VYXService.dat holds, and hands each deferred action its
// fields in CustomActionData (plan.h). The deferred actions run as the
// installer's service (SYSTEM):
//
//   VyxStop       stops the service before an upgrade's or a repair's programs are replaced
//   VyxConfigure  makes VYXService.dat (from CONFIGFILE or the sample) when there is none and runs
//                 "vyxctl install --keep" with the given keys, account and start type
//   VyxStart      starts the service again when it ran before
//   VyxRemove     the package's final removal: "vyxctl remove"
//
// Each is preceded by its rollback action (VyxStopUndo, VyxConfigureUndo,
// VyxStartUndo, VyxRemoveUndo; cmake/msi_tables.cmake adds their rows, which
// wixl cannot write), which the installer runs when the install fails or is
// cancelled after it: the service started again, the registration this
// install made removed, VYXService.dat's bytes put back (or the file it made
// deleted) and the DACLs --grant changed on it and on a trace folder that
// were there before set back, the service stopped before the old programs come back, a removed
// registration made again as it was and started if it ran.
//
// Every line vyxctl prints goes into the installer's log (MsiProcessMessage,
// INSTALLMESSAGE_INFO), which no program run as an EXE action can write to.
// A registration the administrator asked for (any property given, a prepared
// file found) or one there was that vyxctl refuses, and a removal that leaves
// the service registered, fail with ERROR_INSTALL_FAILURE (msiexec: 1603).
#include "account.h"
#include "advice.h"
#include "files.h"
#include "folder.h"
#include "lookup.h"
#include "manager.h"
#include "paths.h"
#include "plan.h"
#include "preshutdown.h"
#include "settings.h"
#include "trace_reader.h"

#include <windows.h>

#include <aclapi.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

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

UINT fail(MSIHANDLE install, const std::string& text) {
    say(install, text, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR));
    return ERROR_INSTALL_FAILURE;
}

std::string withBackslash(std::string folder) {
    if (!folder.empty() && folder.back() != '\\') {
        folder += '\\';
    }
    return folder;
}

// A file's bytes, or nothing when it cannot be read.
std::optional<std::string> readBytes(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    bool read = true;
    while ((read = ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) && got > 0) {
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return read ? std::optional<std::string>(bytes) : std::nullopt;
}

// `bytes` written to a file beside `path`, which then takes its place.
bool writeBytesTo(const std::string& path, const std::string& bytes) {
    const std::string temporary = vyx::temporarySibling(path);
    const HANDLE file =
        CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD wrote = 0;
    const bool written = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
                         wrote == bytes.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!written || !vyx::replaceFile(temporary, path)) {
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

// Whether a service is registered for the folder's VYXService.exe.
bool registeredFor(const std::string& folder) {
    DWORD error = 0;
    return !vyx::ctl::servicesFor(folder + "VYXService.exe", error).empty();
}

// The fields of the running deferred action, or nothing (said in the log).
template <typename Read>
auto actionData(MSIHANDLE install, const char* action, Read read) -> decltype(read(std::string())) {
    auto fields = read(property(install, "CustomActionData"));
    if (!fields) {
        say(install, std::string(action) + ": the data from VyxPrepare is not whole");
    }
    return fields;
}

// Runs the folder's vyxctl.exe with `args`, its input the NUL device (a
// password prompt ends at once), and logs each line it printed. Its output
// goes to a temporary file, not a pipe: a program it starts that keeps the
// standard handles open would hold a pipe's reader forever. vyxctl inherits
// its two standard handles and no other handle of the installer's process.
// Its exit code, or -1 when it could not be run.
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
    if (output == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        DeleteFileA(tempName); // GetTempFileNameA made it; only the handle would have deleted it
        say(install,
            "vyxctl not run: cannot open " + std::string(tempName) + ": " + vyx::ctl::errorText(error));
        return -1;
    }
    const HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                     OPEN_EXISTING, 0, nullptr);
    HANDLE handles[] = {input, output};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> list(listSize);
    const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    const bool listed = !list.empty() && InitializeProcThreadAttributeList(attributes, 1, 0, &listSize);
    int exitCode = -1;
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    if (input == INVALID_HANDLE_VALUE) {
        say(install, "vyxctl not run: cannot open NUL: " + vyx::ctl::errorText(GetLastError()));
    } else if (!listed || !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                     handles, sizeof(handles), nullptr, nullptr)) {
        say(install, "vyxctl not run: its handles cannot be named: " + vyx::ctl::errorText(GetLastError()));
    } else if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder.c_str(),
                               &startup.StartupInfo, &process)) {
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
    if (listed) {
        DeleteProcThreadAttributeList(attributes);
    }
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
    CloseHandle(output);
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

// Starts `name`; 0, or why not (a service running already counts as started).
DWORD startService(const std::string& name) {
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
    return error == ERROR_SERVICE_ALREADY_RUNNING ? 0 : error;
}

// Stops `name`, waiting at most `boundMs`, each state it passes in the log; 0, or why not.
DWORD stopLogged(MSIHANDLE install, const std::string& name, std::uint64_t boundMs) {
    say(install, "Stopping " + name + " (waiting at most " + std::to_string(boundMs / 1000) + " seconds)");
    vyx::ctl::StopWatch watch;
    watch.changed = [&](DWORD state) { say(install, std::string("  ") + vyx::ctl::stateName(state)); };
    watch.settling = [&](DWORD) { say(install, "  waiting for its start to settle"); };
    const DWORD stopped = vyx::ctl::stopService(name, boundMs, watch);
    return stopped == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : stopped;
}

// A file's DACL as SDDL text ("D:P(...)" when protected from inheritance),
// or "" when it cannot be read.
std::string daclText(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "";
    }
    char* text = nullptr;
    std::string sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, nullptr)) {
        sddl = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sddl;
}

// Sets the DACL of `path` to the one `sddl` describes, protected or not as
// it says; 0 or the system's error.
DWORD setDacl(const std::string& path, const std::string& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return GetLastError();
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    DWORD error = ERROR_INVALID_SECURITY_DESCR;
    if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present &&
        GetSecurityDescriptorControl(descriptor, &control, &revision)) {
        std::string name = path;
        error =
            SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION |
                                      ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION),
                                  nullptr, nullptr, dacl, nullptr);
    }
    LocalFree(descriptor);
    return error;
}

// The folder vyxctl install's --grant gives the account Modify on: that of
// the trace file the settings name once VyxConfigure has run (the file kept,
// or the one it is made from, with DEBUGLOG over it, as vyxctl reads them),
// where it exists and vyxctl would grant there; "" otherwise.
std::string grantedTraceFolder(const std::string& folder, const std::string& source,
                               const std::string& debuglog, bool kept) {
    if (!kept) {
        vyx::ctl::readFolderSettings(folder); // defaults: there is no file yet
        vyx::readPropertiesFrom(source, vyx::settings);
    }
    if (!debuglog.empty()) {
        vyx::setProperty("debuglog", debuglog);
    }
    const std::string traceFile = vyx::settings.debugEnabled ? vyx::settings.debugFileName : "";
    const std::string home = folder.substr(0, folder.size() - 1); // without its backslash
    if (!vyx::ctl::isFullPath(traceFile) || !vyx::ctl::traceFolderRefusal(traceFile, home).empty()) {
        return "";
    }
    const std::string traceFolder = vyx::ctl::folderOf(vyx::ctl::fullPath(traceFile));
    return vyx::ctl::isDirectory(traceFolder) ? traceFolder : "";
}

} // namespace

extern "C" UINT __stdcall VyxPrepare(MSIHANDLE install) {
    vyx::msi::Found found;
    found.property = [install](const char* name) { return property(install, name); };
    found.folder = withBackslash(property(install, "INSTALLDIR"));
    const std::string exe = found.folder + "VYXService.exe";

    // The service this folder's program is registered as, and whether it runs now.
    DWORD error = 0;
    const std::vector<std::string> names = vyx::ctl::servicesFor(exe, error);
    found.service = names.empty() ? "" : names.front();
    const DWORD state = found.service.empty() ? 0 : vyx::ctl::queryService(found.service).state;
    found.running = state == SERVICE_RUNNING || state == SERVICE_START_PENDING;
    say(install, found.service.empty() ? "No service is registered for " + exe
                                       : "Service " + found.service + " is registered for " + exe + ", " +
                                             vyx::ctl::stateName(state));
    if (!found.service.empty()) {
        found.registration = registrationOptions(found.service);
    }
    vyx::ctl::readFolderSettings(found.folder);
    // The bound vyxctl remove waits too: maxtimeout and the stop's margin.
    found.stopBoundMs = vyx::stopNeedsMs(vyx::settings.maxtimeout.load());
    const std::string dat = found.folder + "VYXService.dat";
    if (vyx::fileExists(dat)) {
        found.dat = readBytes(dat);
        if (!found.dat) {
            return fail(install, "Cannot read " + dat + ": " + vyx::ctl::errorText(GetLastError()) +
                                     "; nothing is changed");
        }
        found.datRights = daclText(dat); // what vyxctl's --grant adds to, for the rollback
        if (found.datRights.empty()) {
            say(install,
                "Cannot read the rights of " + dat + ": a rollback leaves them as the install makes them");
        }
    }
    const std::string beside = packageFolder(install) + "VYXService.dat";
    if (property(install, "CONFIGFILE").empty() && beside != "VYXService.dat" && vyx::fileExists(beside)) {
        found.beside = beside;
        say(install, "Found " + beside + " beside the package");
    }
    {
        const std::string config = property(install, "CONFIGFILE");
        const std::string source = !config.empty()         ? config
                                   : !found.beside.empty() ? found.beside
                                                           : found.folder + "VYXService.dat.sample";
        found.traceFolder =
            grantedTraceFolder(found.folder, source, property(install, "DEBUGLOG"), found.dat.has_value());
        found.traceRights = found.traceFolder.empty() ? "" : daclText(found.traceFolder);
        if (!found.traceFolder.empty() && found.traceRights.empty()) {
            say(install, "Cannot read the rights of the trace folder " + found.traceFolder +
                             ": a rollback leaves them as the install makes them");
            found.traceFolder.clear();
        }
    }
    if (found.running) {
        MsiSetPropertyA(install, "VYX_RUNNING", "1");
    }
    const vyx::msi::Plan plan = vyx::msi::prepare(found);
    for (const auto& [action, data] :
         {std::pair{"VyxStop", &plan.stop}, std::pair{"VyxStopUndo", &plan.stopUndo},
          std::pair{"VyxConfigure", &plan.configure}, std::pair{"VyxConfigureUndo", &plan.configureUndo},
          std::pair{"VyxStart", &plan.start}, std::pair{"VyxStartUndo", &plan.startUndo},
          std::pair{"VyxRemove", &plan.remove}, std::pair{"VyxRemoveUndo", &plan.removeUndo}}) {
        MsiSetPropertyA(install, action, data->c_str());
    }
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall VyxConfigure(MSIHANDLE install) {
    const auto configure = actionData(install, "VyxConfigure", vyx::msi::readConfigure);
    if (!configure) {
        return fail(install, "VyxConfigure: nothing is registered, the install is rolled back");
    }
    const std::string& folder = configure->folder;
    const bool required = configure->mode == vyx::msi::Mode::Required;
    const std::string dat = folder + "VYXService.dat";

    bool made = false;
    if (!vyx::fileExists(dat)) {
        const std::string source =
            configure->config.empty() ? folder + "VYXService.dat.sample" : configure->config;
        if (!CopyFileA(source.c_str(), dat.c_str(), TRUE)) {
            const std::string why =
                "Cannot copy " + source + " to " + dat + ": " + vyx::ctl::errorText(GetLastError());
            if (required) {
                return fail(install, why + "; nothing is registered, the install is rolled back");
            }
            say(install, why);
            return ERROR_SUCCESS;
        }
        made = true;
        say(install, dat + " made from " + source);
    } else {
        say(install, dat + " is kept as it is" +
                         (configure->config.empty() ? std::string()
                                                    : "; CONFIGFILE " + configure->config + " is not used"));
    }

    if (configure->mode == vyx::msi::Mode::CheckOnly) {
        runVyxctl(install, folder, configure->vyxctl);
        say(install, "The service is not registered: the package was given none of SERVERNAME, STARTCMD, "
                     "STOPCMD, KILLCMD, MAXTIMEOUT, INCREMENTVAL, STARTTIME, DEBUGLOG, CONFIGFILE, ACCOUNT, "
                     "STARTTYPE and found no prepared VYXService.dat. Edit " +
                         dat + ", then register it with:");
        say(install, "  " + vyx::ctl::commandLine({folder + "vyxctl.exe", "install"}));
        return ERROR_SUCCESS;
    }
    const bool registeredBefore = registeredFor(folder);
    const int exitCode = runVyxctl(install, folder, configure->vyxctl);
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
    if (!registeredBefore && registeredFor(folder)) {
        runVyxctl(install, folder, {"remove"});
    }
    return fail(install, "The service was not registered: vyxctl install ended with " +
                             std::to_string(exitCode) +
                             " (the lines above say why); the install is rolled back");
}

// Rollback: what VyxConfigure changed, as VyxPrepare found it.
extern "C" UINT __stdcall VyxConfigureUndo(MSIHANDLE install) {
    const auto undo = actionData(install, "VyxConfigureUndo", vyx::msi::readConfigureUndo);
    if (!undo) {
        return ERROR_SUCCESS;
    }
    const std::string dat = undo->folder + "VYXService.dat";
    // The service this install registered, removed here rather than by the
    // folder's vyxctl.exe: an installer that rolls back in the order the
    // actions ran (Wine's) has taken the programs away by now.
    DWORD error = 0;
    for (const std::string& name : undo->service.empty()
                                       ? vyx::ctl::servicesFor(undo->folder + "VYXService.exe", error)
                                       : std::vector<std::string>()) {
        say(install, "Rollback: removing " + name + ", which this install registered");
        vyx::ctl::readFolderSettings(undo->folder); // the maxtimeout this install may have set
        const DWORD stopped = stopLogged(install, name, vyx::stopNeedsMs(vyx::settings.maxtimeout.load()));
        const DWORD deleted = stopped == 0 ? vyx::ctl::deleteService(name) : stopped;
        const DWORD source = vyx::ctl::removeEventSource(name);
        if (deleted != 0 || source != 0) {
            say(install,
                "Rollback: cannot remove " + name + ": " + vyx::ctl::errorText(deleted ? deleted : source));
        }
    }
    if (!undo->dat) {
        if (vyx::fileExists(dat) && !DeleteFileA(dat.c_str())) {
            say(install, "Rollback: cannot delete " + dat + ": " + vyx::ctl::errorText(GetLastError()));
        }
    } else if (readBytes(dat) != undo->dat) {
        say(install, writeBytesTo(dat, *undo->dat)
                         ? "Rollback: " + dat + " put back as it was"
                         : "Rollback: cannot put back " + dat + ": " + vyx::ctl::errorText(GetLastError()));
    }
    if (undo->dat && !undo->datRights.empty()) {
        const DWORD rights = setDacl(dat, undo->datRights);
        say(install, rights == 0
                         ? "Rollback: " + dat + "'s rights put back as they were"
                         : "Rollback: cannot put back " + dat + "'s rights: " + vyx::ctl::errorText(rights));
    }
    if (!undo->traceRights.empty()) {
        const DWORD rights = setDacl(undo->traceFolder, undo->traceRights);
        say(install, rights == 0 ? "Rollback: the rights of the trace folder " + undo->traceFolder +
                                       " put back as they were"
                                 : "Rollback: cannot put back the rights of the trace folder " +
                                       undo->traceFolder + ": " + vyx::ctl::errorText(rights));
    }
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall VyxStop(MSIHANDLE install) {
    const auto fields = actionData(install, "VyxStop", vyx::msi::unpack);
    if (!fields || fields->size() != 2) {
        return fail(install, "VyxStop: nothing is replaced, the install is rolled back");
    }
    const std::string& name = (*fields)[0];
    if (name.empty()) {
        return ERROR_SUCCESS;
    }
    say(install, "The service's programs are about to be replaced");
    const DWORD stopped = stopLogged(install, name, std::strtoull((*fields)[1].c_str(), nullptr, 10));
    if (stopped != 0) {
        // Its programs are not replaced under it: the installer rolls back and it runs on.
        return fail(install, "Cannot stop " + name + ": " + vyx::ctl::errorText(stopped) +
                                 "; nothing is replaced, the install is rolled back");
    }
    return ERROR_SUCCESS;
}

// Rollback: the service VyxStop stopped runs again (its old programs are back by now).
extern "C" UINT __stdcall VyxStopUndo(MSIHANDLE install) {
    const auto fields = actionData(install, "VyxStopUndo", vyx::msi::unpack);
    if (!fields || fields->size() != 1 || (*fields)[0].empty()) {
        return ERROR_SUCCESS;
    }
    const DWORD error = startService((*fields)[0]);
    say(install, error == 0 ? "Rollback: started " + (*fields)[0] + " again, as it ran before"
                            : "Rollback: cannot start " + (*fields)[0] + ": " + vyx::ctl::errorText(error));
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall VyxStart(MSIHANDLE install) {
    const auto fields = actionData(install, "VyxStart", vyx::msi::unpack);
    if (!fields || fields->empty() || (*fields)[0].empty()) {
        return ERROR_SUCCESS;
    }
    const std::string& name = (*fields)[0];
    const DWORD error = startService(name);
    // The programs are in place; a start that fails is the service's to tell (its trace and events).
    say(install, error == 0 ? "Started " + name + " again, as it ran before"
                            : "Cannot start " + name + " again: " + vyx::ctl::errorText(error) +
                                  "; start it with: " + vyx::ctl::commandLine({"sc", "start", name}));
    return ERROR_SUCCESS;
}

// Rollback: the service VyxStart started is stopped, so that the old programs can be put back.
extern "C" UINT __stdcall VyxStartUndo(MSIHANDLE install) {
    const auto fields = actionData(install, "VyxStartUndo", vyx::msi::unpack);
    if (!fields || fields->size() != 2 || (*fields)[0].empty()) {
        return ERROR_SUCCESS;
    }
    const DWORD error = stopLogged(install, (*fields)[0], std::strtoull((*fields)[1].c_str(), nullptr, 10));
    if (error != 0) {
        say(install, "Rollback: cannot stop " + (*fields)[0] + ": " + vyx::ctl::errorText(error));
    }
    return ERROR_SUCCESS;
}

extern "C" UINT __stdcall VyxRemove(MSIHANDLE install) {
    const auto fields = actionData(install, "VyxRemove", vyx::msi::unpack);
    if (!fields || fields->size() != 1) {
        return fail(install, "VyxRemove: nothing is removed, the removal is rolled back");
    }
    const std::string& folder = (*fields)[0];
    const int exitCode = runVyxctl(install, folder, {"remove"});
    if (!vyx::msi::removed(exitCode, registeredFor(folder))) {
        // Its programs stay with it: the installer rolls the removal back.
        return fail(install, "The service was not removed: vyxctl remove ended with " +
                                 std::to_string(exitCode) +
                                 " (the lines above say why); the removal is rolled back");
    }
    say(install, folder + "VYXService.dat is kept (it holds the commands and the learned values)");
    return ERROR_SUCCESS;
}

// Rollback: a removed service registered again as VyxPrepare found it, started if it ran.
extern "C" UINT __stdcall VyxRemoveUndo(MSIHANDLE install) {
    const auto undo = actionData(install, "VyxRemoveUndo", vyx::msi::readRemoveUndo);
    if (!undo || undo->install.empty() || registeredFor(undo->folder)) {
        return ERROR_SUCCESS;
    }
    say(install, "Rollback: registering the removed service again as it was");
    if (runVyxctl(install, undo->folder, undo->install) == 0 && undo->running) {
        DWORD error = 0;
        const std::vector<std::string> names = vyx::ctl::servicesFor(undo->folder + "VYXService.exe", error);
        const DWORD started = names.empty() ? ERROR_SERVICE_DOES_NOT_EXIST : startService(names.front());
        if (started != 0) {
            say(install, "Rollback: cannot start it again: " + vyx::ctl::errorText(started));
        }
    }
    return ERROR_SUCCESS;
}
