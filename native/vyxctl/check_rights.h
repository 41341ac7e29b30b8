// The check's audit of who may change what the service trusts: the service's
// folder and files, vyxctl.exe, the trace folder and each command's program
// and its folder, their owners included. Broad groups that may change one
// are errors; so is any account but an administrator (the group, its
// members, the elevated caller, SYSTEM, TrustedInstaller) that may change a
// program an administrator runs or its folder. Other accounts are warnings,
// the service's own account too unless it holds no more than it writes.
#pragma once

#include "check.h"
#include "win32.h"

#include <string>
#include <vector>

namespace vyx::ctl {

struct AuditedPath {
    std::string path;
    bool folder;
    int line;                // the line that names it; 0 for the service's own files
    std::string consequence; // e.g. "whoever can edit it runs commands as LocalSystem"
    // A program an administrator runs, or its folder: any account but an
    // administrator that may change it is an error, the service's own too.
    bool administratorsRun = false;
    // What the service's own account may hold without a word: what it
    // writes (VYXService.dat's data, the trace folder's files); it may then
    // own the object too.
    ACCESS_MASK accountMay = 0;
};

// One problem per trustee and path, in the order of `paths`; a path named
// twice is audited once. `account`: the service's account (empty: LocalSystem).
std::vector<Problem> auditRights(const std::vector<AuditedPath>& paths, const std::string& account);
// Whether `account` (as given to install or registered) names the grantee.
bool sameAccount(const std::string& account, const std::string& granteeSid, const std::string& granteeName);
// The service's account in words, for the consequences: "LocalSystem" for none.
std::string accountWords(const std::string& account);

} // namespace vyx::ctl
