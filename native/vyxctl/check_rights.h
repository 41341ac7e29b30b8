// The check's audit of who may change what the service trusts: the service's
// folder and files, vyxctl.exe, the trace folder and each command's program
// and its folder. Broad groups that may change one are errors; other
// accounts are warnings unless they are administrators (the group, its
// members, or the elevated caller) or the service's own account.
#pragma once

#include "check.h"

#include <string>
#include <vector>

namespace vyx::ctl {

struct AuditedPath {
    std::string path;
    bool folder;
    int line;                // the line that names it; 0 for the service's own files
    std::string consequence; // e.g. "whoever can edit it runs commands as LocalSystem"
};

// One problem per trustee and path, in the order of `paths`; a path named
// twice is audited once. `account`: the service's account (empty: LocalSystem).
std::vector<Problem> auditRights(const std::vector<AuditedPath>& paths, const std::string& account);
// Whether `account` (as given to install or registered) names the grantee.
bool sameAccount(const std::string& account, const std::string& granteeSid, const std::string& granteeName);
// The service's account in words, for the consequences: "LocalSystem" for none.
std::string accountWords(const std::string& account);

} // namespace vyx::ctl
