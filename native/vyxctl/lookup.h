// Which service a folder's VYXService.exe is registered as. The file's
// servername gives the name to look for first; a service renamed since it
// was installed, or a file that gives no name (not text), is found by its
// binary path among every registered service. Install uses the same search
// to refuse a second registration of one program under another name.
#pragma once

#include "check.h"
#include "settings.h"
#include "win32.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vyx::ctl {

// Whether a service's registered binary path starts the program `exe`, as
// the service manager reads the path: the quoted program or, unquoted, the
// text up to a blank where it names the program; ".exe" added to a name
// without an extension; "\\?\" and "\??\" prefixes dropped; case, "/" for
// "\" and (on Windows) short 8.3 names of existing files compared away.
bool startsProgram(const std::string& binaryPath, const std::string& exe);

// The registered services whose binary path starts `exe`, in the manager's
// order; `error` is 0 or the manager's refusal to list or open them (a
// service that may not be asked is left out).
std::vector<std::string> servicesFor(const std::string& exe, DWORD& error);

struct Located {
    DWORD error = 0;                  // 0 when found; ERROR_SERVICE_DOES_NOT_EXIST when none; or the refusal
    std::string name;                 // the service found
    bool byPath = false;              // found by its binary path, not by the file's name
    std::string binaryPath;           // as registered
    std::vector<std::string> several; // more than one registered for the program: their names
};

// Finds the service of the program `exe`: by `fileName` (the name the file
// gives; empty when it gives none), else by binary path.
Located locateService(const std::string& exe, const std::string& fileName);

// How the service was found, in words: "by the name VYXService.dat gives", ...
std::string howFound(const Located& found, const std::string& fileName, const std::string& exe);

// Why a service was not found, or could not be looked for, in words.
std::string notLocatedText(const Located& found, const std::string& fileName, const std::string& exe);
// The message (on `err`, when not null) and exit code for a service that was not found (exit 5), or
// that could not be looked for (4).
int notLocated(const Located& found, const std::string& fileName, const std::string& exe, std::FILE* err);

// The service remove and status work on.
struct Target {
    int exit = 0;          // 0 when found; else the exit code, its message printed
    std::string exe;       // the folder's VYXService.exe
    std::string fileName;  // the service name the file gives; empty for a file that is not text
    std::int32_t read = 0; // what readProperties gave
    PropertiesScan scan;   // the file's bytes, for a file that is not text
    std::string notice;    // what is wrong with a file that is not text; empty otherwise
    Located located;
    // Found by the file's name, and registered for another program: shown,
    // never acted on.
    bool another = false;
};
// Reads the folder's VYXService.dat into vyx::settings, prints on `out` (when
// not null) what is wrong with a file that is not text, and finds the service.
Target findTarget(const std::string& folder, std::FILE* out, std::FILE* err);

// Whose program the service `name` starts: this folder's `exe`, another
// program (its binary path says which), or none by that name. A service
// vyxctl does not own is never stopped, deleted or changed.
enum class Owner { none, thisProgram, another, unknown };
struct NamedService {
    Owner owner = Owner::none;
    std::string binaryPath; // as registered
    DWORD error = 0;        // with Owner::unknown: why its registration could not be read
};
NamedService ownerOf(const std::string& name, const std::string& exe);

// What is said of the service `name` when it is registered for another
// program than this folder's `exe`.
std::string anotherProgramText(const std::string& name, const std::string& binaryPath,
                               const std::string& exe);

// The refusal (exit 9) for a service of the file's name that is registered
// for another program: says whose it is, that it is left as it is, and how
// this folder gets a service of its own (another servername).
int refuseAnother(const std::string& folder, const std::string& name, const std::string& binaryPath,
                  const std::string& exe, std::FILE* err);

// Before install or preshutdown acts on the service `name`: 0 when there is
// none of that name or it is this folder's `exe`; else the refusal printed,
// 9 for another program's, 4 when its registration cannot be read.
int refuseUnlessOwn(const std::string& folder, const std::string& name, const std::string& exe,
                    std::FILE* err);

// Before install registers `name`: the exit code 3, with what to do, when
// `exe` is registered already under another name; 4 when the services
// cannot be listed; 0 when install may go on. `folder` is named in the advice.
int refuseOtherName(const std::string& folder, const std::string& exe, const std::string& name,
                    std::FILE* err);

// The exit code for an error of the manager or the registry, with its message;
// `name` is the service's, for the plain words when it does not exist.
int refusal(DWORD error, const std::string& name, const std::string& what, std::FILE* err);

// Another registered service (of a VYXService.exe in another folder) whose
// VYXService.dat traces to the same file, tracing on.
struct TraceSharer {
    std::string name;
    std::string folder;
};
// Those that trace to `traceFile` (the same file by what it is, however
// spelt); `error`: 0, or why the services could not be listed.
std::vector<TraceSharer> servicesTracingTo(const std::string& folder, const std::string& traceFile,
                                           DWORD& error);
// What check and install say of a trace file another service traces to.
std::string sharedTraceText(const std::string& traceFile, const TraceSharer& other);
// The line that registers a copy of another folder under a name of its own
// (--servername NEW) and, with tracing on, with a trace file of its own.
std::string copyInstallLine(const std::string& folder);
// Adds an error to the report for each other service tracing to its trace file.
void checkSharedTrace(CheckReport& report);
// install's refusal of such a trace file, with the line that gives this one
// its own: the exit code (64), or 0 when no other service traces to it.
int refuseSharedTrace(const std::string& folder, const std::string& traceFile, std::FILE* err);

} // namespace vyx::ctl
