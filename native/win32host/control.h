// Test-side controls of the host stand-in: fault injection and the handle
// table that every stand-in object lives in. Only tests and the stand-in
// itself include this; the wrapper's code never does.
#pragma once

#include "win32_host.h"

#include <memory>
#include <string>
#include <vector>

namespace host {

// Fault injection in the style of SQLite's test hooks: the named call (its
// Win32 name, e.g. "CreateProcessA", or a name a seam chose, e.g.
// "fopen:trace") lets `after` calls succeed and then fails `times` calls
// (a negative count: every later call), setting `error` as the last error.
void failCall(const std::string& name, DWORD error, int after = 0, int times = 1);
// Forgets every armed fault and every noted file step, and gives
// GetModuleFileNameA the real program file again.
void clearFaults();
// Asked by a stand-in at the top of each call: true when this call is to
// fail; then the last error has already been set. Counts calls as it goes.
bool shouldFail(const std::string& name);
// How many times the named call has been made since the last clearFaults().
int callCount(const std::string& name);
// Every call asked about, by name, in the order the calls were made (from
// any thread) since the last clearFaults().
std::vector<std::string> callOrder();

// Pause points, to order what threads do without sleeping: while a point is
// held, every thread that reaches it stops there until the test lets the
// point go (as Windows may stop any thread anywhere for as long as it
// likes). The points: "CreateProcessA" (on entry) and
// "WaitForSingleObject:timeout" (a wait that timed out, before it returns).
// A thread held when the process ends is cut there; clearFaults lets every
// point go.
void holdAt(const std::string& point);
// Waits until `count` threads in all have reached the point since it was
// held; false after `timeoutMs`.
bool waitUntilHeld(const std::string& point, int count = 1, int timeoutMs = 60000);
// Lets the threads held at the point go on, and holds none there any more.
void letGo(const std::string& point);
// Asked by a stand-in call at each point.
void pausePoint(const std::string& point);

// The steps of the properties file's rewrite that must reach the disk, in
// the order the wrapper took them, as the host's file calls saw them:
// "sync" of `path` (`detail`: the bytes the file held on disk at that
// moment, so a stream not flushed first shows), "replace" of `detail` by
// `path`, and "write" in place to `path` (`detail`: what the file held on
// disk just before the write).
struct FileStep {
    std::string call;
    std::string path;
    std::string detail;
    bool operator==(const FileStep&) const = default;
};
void noteFileStep(FileStep step);
std::vector<FileStep> fileSteps();

// The path GetModuleFileNameA reports for the program's own file; empty
// gives the real one (the test program's).
void setModuleFileName(const std::string& path);

// Every handle the stand-in gives out refers to one of these.
class Object {
  public:
    virtual ~Object() = default;
    // Waits up to `ms` milliseconds (INFINITE: no limit) for the object to be
    // signalled; returns WAIT_OBJECT_0 or WAIT_TIMEOUT.
    virtual DWORD wait(DWORD ms) = 0;
};

// Registers an object and gives its handle. CloseHandle drops the table's
// reference; an object stays alive while anyone else still holds it.
HANDLE makeHandle(std::shared_ptr<Object> object);
// The object behind a handle, or null when the handle is not open.
std::shared_ptr<Object> lookup(HANDLE handle);
// Number of handles currently open (for leak checks in tests).
std::size_t openHandleCount();

// The folders GetSystemDirectoryA and GetWindowsDirectoryA give (a Linux
// machine has neither; by default both name folders that do not exist).
void setSystemFolders(const std::string& system, const std::string& windows);

// The files LoadLibraryExA or LoadLibraryA loaded in place of a system DLL
// (modules.cpp), in order, since the last resetLibraries(); and that reset,
// which also forgets what SetDefaultDllDirectories said.
std::vector<std::string> plantedLoads();
void resetLibraries();

// Splits a command line into arguments the way Windows programs receive them
// (CommandLineToArgvW's rules); the first argument, the program, ends at the
// closing quote or at the first blank. CreateProcessA starts that program.
std::vector<std::string> splitCommandLine(const char* commandLine);

// ---- security (security.cpp) ----

// One entry of a DACL as a test writes it: the SID as text ("S-1-1-0").
struct AceSpec {
    BYTE type; // ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE, ...
    BYTE flags;
    ACCESS_MASK mask;
    std::string sid;
};
// The DACL GetNamedSecurityInfoA gives for `path`, laid out as Windows lays
// an ACL out; `nullDacl`: the path has no DACL at all (everyone may do
// anything).
void setDacl(const std::string& path, const std::vector<AceSpec>& aces);
void setNullDacl(const std::string& path);
// The owner GetNamedSecurityInfoA gives for `path` (as Wine gives it
// otherwise: its user, S-1-5-21-0-0-0-1000, owns every file).
void setOwner(const std::string& path, const std::string& ownerSid);
// An account LookupAccountSidA knows besides the well-known ones.
void addAccount(const std::string& sid, const std::string& domain, const std::string& name, SID_NAME_USE use);
// The members NetLocalGroupGetMembers gives for the local group of `groupSid`.
void setGroupMembers(const std::string& groupSid, const std::vector<std::string>& members);
// The caller's token: its user, and whether it holds Administrators enabled
// (an elevated administrator). By default Wine's user, elevated.
void setCaller(const std::string& userSid, bool elevated);
// The code page GetACP gives.
void setAnsiCodePage(UINT codePage);
// Forgets every DACL, account, member list, caller and code page set here.
void resetSecurity();
// Forgets the DACL of one path, which is gone (RemoveDirectoryA): made
// again, it has the one derived from its mode, as a new file has.
void forgetSecurity(const std::string& path);
// Blocks given out by LocalAlloc-style calls and not yet freed.
std::size_t localAllocations();

} // namespace host
