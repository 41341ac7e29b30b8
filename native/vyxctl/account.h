// The account a service runs as: what `install --account NAME` means (the
// system's own accounts and the service's virtual account need no password,
// nor does a managed service account; any other account does), the right to
// log on as a service that an ordinary account is given, and the icacls
// lines that let the account write what the service writes, and no more.
#pragma once

#include "win32.h"

#include <optional>
#include <string>
#include <vector>

namespace vyx::ctl {

enum class AccountKind {
    localSystem,    // LocalSystem, the default
    localService,   // NT AUTHORITY\LocalService
    networkService, // NT AUTHORITY\NetworkService
    virtualAccount, // NT SERVICE\<the service's name>
    managed,        // a (group) managed service account, DOMAIN\name$
    ordinary,       // any other: it has a password
};

struct Account {
    AccountKind kind = AccountKind::localSystem;
    std::string name; // as the service manager is given it; empty for LocalSystem
};

using WideString = std::basic_string<WCHAR>;

// What --account `given` means for the service named `service`, in any case;
// nullopt, with the reason in `why`, for the virtual account of another service.
std::optional<Account> accountNamed(const std::string& given, const std::string& service, std::string& why);
// Whether the account has a password, to be typed at the console.
bool takesPassword(AccountKind kind);
// Whether vyxctl grants the account the right to log on as a service (the
// manager's own accounts and the virtual account have it already).
bool needsLogonRight(AccountKind kind);
// The account's SID and kind, as the system's account database knows it
// (LookupAccountNameW); 0, or why not (ERROR_NONE_MAPPED: no such account).
DWORD lookupAccount(const std::string& account, std::vector<BYTE>& sid, SID_NAME_USE& use);
// Grants SeServiceLogonRight to the account in the local security policy, as
// the Services console does when an account is set; the Windows error, 0 when
// done. `granted`: the account did not hold the right itself before, and now
// does (what revokeServiceLogon may take back).
DWORD grantServiceLogon(const std::string& account, bool& granted);
// Takes SeServiceLogonRight back from the account; the Windows error, 0 when done.
DWORD revokeServiceLogon(const std::string& account);
// One grant of what install gives the account: the rights on one path, and
// whether they pass to the files and folders in it ((OI)(CI)). install
// prints it as an icacls line and --grant applies this very grant.
struct RightsGrant {
    std::string path;
    ACCESS_MASK mask = 0;
    bool inherited = false;
    std::string rights; // as icacls writes them: "(RD,WD,...)", "(OI)(CI)M"
    std::string icacls; // the same as a line to run by hand
};
// What install gives the account: read and write of VYXService.dat's data
// (its rewrite is then the one in place, since the account may make no
// temporary file beside it), and Modify on the trace file's folder, which
// must be one of its own: nothing on the service's folder, whose programs
// administrators run. Nothing for LocalSystem.
struct AccountRights {
    std::vector<RightsGrant> grants; // VYXService.dat's first
    // Non-empty: why the trace file's folder is given nothing ("is in the
    // service's folder"); it is to move to a folder of its own, to be given
    // `traceGrant` ("NT SERVICE\app1Service:(OI)(CI)M").
    std::string traceRefusal;
    std::string traceGrant;
};
AccountRights accountRights(const Account& account, const std::string& folder, const std::string& traceFile);
// Why the trace file's folder cannot be the account's to modify, its
// (OI)(CI)M reaching what is not the trace's: the service's folder, a folder
// holding it, a root, the Windows folder, a folder holding other files;
// empty when it can (a folder that does not exist yet, which install makes,
// counts as the trace's own).
std::string traceFolderRefusal(const std::string& traceFile, const std::string& folder);
// What install and check say of such a trace file: the refusal, and how to
// give the trace a folder of its own with `grant` ("who:(OI)(CI)M").
std::string traceRefusalWarning(const std::string& traceFile, const std::string& refusal,
                                const std::string& grant);
// The account's SID as the grants name it: the built-in service accounts by
// their well-known SIDs, any other as the account database knows it; 0, or
// the Windows error.
DWORD accountSid(const Account& account, std::vector<BYTE>& sid);
// The SID of the service named `service` (its virtual account, NT
// SERVICE\<service>): S-1-5-80 and the SHA-1 of its name in capitals, UTF-16.
std::vector<BYTE> serviceSid(const std::string& service);
// Gives the SID `grant` (GRANT_ACCESS, added to what the path's DACL holds);
// 0, or the Windows error.
DWORD applyGrant(const RightsGrant& grant, const std::vector<BYTE>& sid);
// A name in the ANSI code page, as the command line gave it, in UTF-16.
WideString widen(const std::string& text);

} // namespace vyx::ctl
