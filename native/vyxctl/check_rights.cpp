// The check's rights audit (see check_rights.h), built on the service's own
// reading of a DACL (rights.h).
#include "check_rights.h"

#include "check_paths.h"
#include "rights.h"

#ifdef _WIN32
#include <lmaccess.h>
#include <lmapibuf.h>
#include <lmerr.h>
#include <sddl.h>
#endif

#include <cstdint>
#include <set>
#include <vector>

namespace vyx::ctl {

namespace {

constexpr const char* kAdministrators = "S-1-5-32-544";

// The SIDs of the local Administrators group's members, as text; empty when
// they cannot be listed. The group is found by its SID, as its name differs
// from language to language. netapi32 is loaded only for this, so that the
// program's import table names only the system's core DLLs.
std::set<std::string> administratorsMembers() {
    std::set<std::string> members;
    PSID group = nullptr;
    if (!ConvertStringSidToSidA(kAdministrators, &group)) {
        return members;
    }
    WCHAR name[256];
    WCHAR domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    const bool named = LookupAccountSidW(nullptr, group, name, &nameSize, domain, &domainSize, &use);
    LocalFree(group);
    if (!named) {
        return members;
    }
    using GetMembers =
        NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD, PDWORD_PTR);
    using BufferFree = NET_API_STATUS(WINAPI*)(LPVOID);
    // From the system folder only: netapi32 is no KnownDLL, so a plain load
    // would take a netapi32.dll planted beside vyxctl.exe first.
    HMODULE netapi = LoadLibraryExA("netapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (netapi == nullptr) {
        return members;
    }
    const auto getMembers = reinterpret_cast<GetMembers>(
        reinterpret_cast<void (*)()>(GetProcAddress(netapi, "NetLocalGroupGetMembers")));
    const auto bufferFree = reinterpret_cast<BufferFree>(
        reinterpret_cast<void (*)()>(GetProcAddress(netapi, "NetApiBufferFree")));
    LPBYTE buffer = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    if (getMembers != nullptr && bufferFree != nullptr &&
        getMembers(nullptr, name, 0, &buffer, MAX_PREFERRED_LENGTH, &read, &total, nullptr) == NERR_Success) {
        const auto* entries = reinterpret_cast<const LOCALGROUP_MEMBERS_INFO_0*>(buffer);
        for (DWORD i = 0; i < read; ++i) {
            LPSTR text = nullptr;
            if (ConvertSidToStringSidA(entries[i].lgrmi0_sid, &text)) {
                members.insert(text);
                LocalFree(text);
            }
        }
        bufferFree(buffer);
    }
    FreeLibrary(netapi);
    return members;
}

// Whether the caller's token holds the SID enabled.
bool callerHolds(const std::string& sidText) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidA(sidText.c_str(), &sid)) {
        return false;
    }
    BOOL member = FALSE;
    const bool asked = CheckTokenMembership(nullptr, sid, &member);
    LocalFree(sid);
    return asked && member;
}

// The user this program runs as, from its token; empty when unknown.
std::string callerUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return "";
    }
    DWORD needed = 0;
    std::string user;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    // Aligned for the record at its start; the SID follows it.
    std::vector<std::uint64_t> buffer(needed / sizeof(std::uint64_t) + 1);
    if (needed != 0 &&
        GetTokenInformation(token, TokenUser, buffer.data(),
                            static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)), &needed)) {
        LPSTR text = nullptr;
        if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            user = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return user;
}

// An administrator: a member of the group, or the user running this check
// when it runs elevated (its Administrators SID is then enabled).
class Administrators {
  public:
    bool has(const WriteGrant& grant) {
        if (!listed_) {
            members_ = administratorsMembers();
            if (callerHolds(kAdministrators)) {
                members_.insert(callerUser());
            }
            listed_ = true;
        }
        return members_.count(grant.sid) != 0;
    }

  private:
    bool listed_ = false;
    std::set<std::string> members_;
};

std::string errorWords(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return "access is denied";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "it does not exist";
    case ERROR_INVALID_DATA:
        return "its access list is malformed";
    default:
        return "error " + std::to_string(error);
    }
}

// DOMAIN\name, also for the accounts whose name is shown without a domain.
std::string fullName(const WriteGrant& grant) {
    return grant.domain.empty() || grant.name.find('\\') != std::string::npos
               ? grant.name
               : grant.domain + "\\" + grant.name;
}

} // namespace

std::string accountWords(const std::string& account) {
    return account.empty() ? "LocalSystem" : account;
}

bool sameAccount(const std::string& account, const std::string& granteeSid, const std::string& granteeName) {
    std::string given = lowerCase(account);
    // ".\\name" is the machine's own account: its domain is the machine's name.
    if (given.rfind(".\\", 0) == 0) {
        char machine[MAX_COMPUTERNAME_LENGTH + 1];
        DWORD size = sizeof machine;
        if (!GetComputerNameA(machine, &size)) {
            return false;
        }
        given = lowerCase(machine) + given.substr(1);
    }
    // The service manager's own names for the built-in service accounts.
    const std::pair<const char*, const char*> builtIn[] = {
        {"localsystem", "S-1-5-18"},
        {"localservice", "S-1-5-19"},
        {"nt authority\\localservice", "S-1-5-19"},
        {"networkservice", "S-1-5-20"},
        {"nt authority\\networkservice", "S-1-5-20"},
    };
    if (given.empty()) {
        given = "localsystem";
    }
    for (const auto& [name, sid] : builtIn) {
        if (given == name && granteeSid == sid) {
            return true;
        }
    }
    const std::string grantee = lowerCase(granteeName);
    if (grantee.empty()) {
        return false;
    }
    const std::size_t slash = grantee.find('\\');
    return given == grantee || (given.find('\\') == std::string::npos && slash != std::string::npos &&
                                grantee.substr(slash + 1) == given);
}

std::vector<Problem> auditRights(const std::vector<AuditedPath>& paths, const std::string& account) {
    std::vector<Problem> problems;
    std::set<std::string> seen;
    Administrators administrators;
    for (const AuditedPath& each : paths) {
        if (each.path.empty() || !seen.insert(lowerCase(each.path)).second) {
            continue;
        }
        const RightsReading reading = readWriteGrants(each.path, each.folder);
        if (reading.error != 0) {
            if (reading.error != ERROR_FILE_NOT_FOUND && reading.error != ERROR_PATH_NOT_FOUND) {
                problems.push_back({each.line, Severity::warning,
                                    each.path + ": its security cannot be read (" +
                                        errorWords(reading.error) + "): who may change it is not checked"});
            }
            continue;
        }
        for (const WriteGrant& grant : reading.grants) {
            if (grant.kind == TrusteeKind::trusted ||
                (grant.kind == TrusteeKind::other && administrators.has(grant))) {
                continue;
            }
            const std::string who =
                each.path + ": " + trusteeText(grant) + " " + grantWords(grant, each.folder);
            const std::string fix = icaclsFix(each.path, grant);
            if (grant.kind == TrusteeKind::broad) {
                problems.push_back(
                    {each.line, Severity::error, who + "; " + each.consequence + "; fix: " + fix});
                continue;
            }
            if (each.administratorsRun) {
                problems.push_back({each.line, Severity::error,
                                    who + "; " + each.consequence +
                                        "; no account but an administrator may, the service's own neither: "
                                        "take the right away: " +
                                        fix});
                continue;
            }
            // The service's own account: what it writes, and the objects it
            // writes it may own; beyond that a warning.
            const bool written = grant.owner ? each.accountMay != 0 : (grant.rights & ~each.accountMay) == 0;
            const std::string asService =
                written ? ""
                        : who +
                              "; it is the service's account, which needs no more than vyxctl install "
                              "gives it: take the right away (then give it what install prints): " +
                              fix;
            if (sameAccount(account, grant.sid, fullName(grant))) {
                if (!asService.empty()) {
                    problems.push_back({each.line, Severity::warning, asService});
                }
                continue;
            }
            Problem problem{each.line, Severity::warning,
                            who + "; it is no administrator, nor the service's account: unless it is " +
                                "trusted as one, take the right away: " + fix};
            problem.granteeSid = grant.sid;
            problem.granteeName = fullName(grant);
            problem.asServiceAccount = asService;
            problems.push_back(std::move(problem));
        }
    }
    return problems;
}

} // namespace vyx::ctl
