// Host stand-in for the security calls the rights audit makes: a path's DACL
// (as a test sets it, else as Wine derives it from the Unix mode), ACEs and
// SIDs in Windows' own byte layout, the names of accounts, the members of a
// local group, the caller's token, and the ANSI code page. Every block handed out lives in one
// allocation that LocalFree (or NetApiBufferFree) releases, and is counted,
// so a pointer kept past its free shows under the sanitizers and a missing
// free shows in the count.
#include "control.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace host {
namespace {

constexpr DWORD kFileAll = FILE_ALL_ACCESS;
constexpr const char* kWineUser = "S-1-5-21-0-0-0-1000";

struct Account {
    std::string domain;
    std::string name;
    SID_NAME_USE use;
};

struct PathSecurity {
    bool nullDacl = false;
    std::vector<AceSpec> aces;
};

struct State {
    std::map<std::string, PathSecurity> paths;
    std::map<std::string, std::string> owners;
    std::map<std::string, Account> accounts;
    std::map<std::string, std::vector<std::string>> members;
    std::string callerSid = kWineUser;
    bool elevated = true;
    UINT codePage = 1252;
};

std::mutex& lock = *new std::mutex;
State& state = *new State;
std::set<void*>& blocks = *new std::set<void*>;

// The accounts every Windows machine knows, as LookupAccountSid names them
// on an English system.
const std::map<std::string, Account>& wellKnown() {
    static const auto& known = *new std::map<std::string, Account>{
        {"S-1-1-0", {"", "Everyone", SidTypeWellKnownGroup}},
        {"S-1-2-0", {"", "LOCAL", SidTypeWellKnownGroup}},
        {"S-1-3-0", {"", "CREATOR OWNER", SidTypeWellKnownGroup}},
        {"S-1-3-4", {"", "OWNER RIGHTS", SidTypeWellKnownGroup}},
        {"S-1-5-4", {"NT AUTHORITY", "INTERACTIVE", SidTypeWellKnownGroup}},
        {"S-1-5-7", {"NT AUTHORITY", "ANONYMOUS LOGON", SidTypeWellKnownGroup}},
        {"S-1-5-11", {"NT AUTHORITY", "Authenticated Users", SidTypeWellKnownGroup}},
        {"S-1-5-18", {"NT AUTHORITY", "SYSTEM", SidTypeWellKnownGroup}},
        {"S-1-5-19", {"NT AUTHORITY", "LOCAL SERVICE", SidTypeWellKnownGroup}},
        {"S-1-5-20", {"NT AUTHORITY", "NETWORK SERVICE", SidTypeWellKnownGroup}},
        {"S-1-5-32-544", {"BUILTIN", "Administrators", SidTypeAlias}},
        {"S-1-5-32-545", {"BUILTIN", "Users", SidTypeAlias}},
        {"S-1-5-32-546", {"BUILTIN", "Guests", SidTypeAlias}},
        {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
         {"NT SERVICE", "TrustedInstaller", SidTypeWellKnownGroup}},
        {kWineUser, {"WINE", "wineuser", SidTypeUser}},
    };
    return known;
}

void* allocate(std::size_t size) {
    void* block = std::calloc(1, size == 0 ? 1 : size);
    blocks.insert(block);
    return block;
}

// "S-1-5-32-544" as a SID's bytes: revision, count of sub-authorities, the
// 48-bit authority (big-endian) and the sub-authorities (little-endian).
std::optional<std::vector<BYTE>> sidBytes(const std::string& text) {
    if (text.rfind("S-1-", 0) != 0) {
        return std::nullopt;
    }
    std::vector<unsigned long long> parts;
    std::size_t at = 4;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('-', at), text.size());
        if (end == at) {
            return std::nullopt;
        }
        for (std::size_t i = at; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return std::nullopt;
            }
        }
        parts.push_back(std::strtoull(text.substr(at, end - at).c_str(), nullptr, 10));
        at = end + 1;
    }
    if (parts.empty() || parts.size() > 16 || parts[0] > 0xFFFFFFFFFFFFull) {
        return std::nullopt;
    }
    std::vector<BYTE> bytes{1, static_cast<BYTE>(parts.size() - 1)};
    for (int shift = 40; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<BYTE>(parts[0] >> shift));
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] > 0xFFFFFFFFull) {
            return std::nullopt;
        }
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<BYTE>(parts[i] >> shift));
        }
    }
    return bytes;
}

std::string sidText(const BYTE* sid) {
    unsigned long long authority = 0;
    for (int i = 2; i < 8; ++i) {
        authority = authority << 8 | sid[i];
    }
    std::string text = "S-1-" + std::to_string(authority);
    for (int i = 0; i < sid[1]; ++i) {
        DWORD sub = 0;
        std::memcpy(&sub, sid + 8 + 4 * i, 4);
        text += "-" + std::to_string(sub);
    }
    return text;
}

bool validSid(const void* sid) {
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return bytes != nullptr && bytes[0] == 1 && bytes[1] <= 15;
}

// What Wine gives a path no test set, in its order: SYSTEM full control;
// its user full control while the owner may write, else read and execute
// with the right to change the DACL and the owner; Everyone read and
// execute while others may read, or everything but the right to change the
// DACL and owner when others may write. The group bits play no part; a
// folder's entries pass to files and folders below.
std::vector<AceSpec> fromMode(mode_t mode) {
    const BYTE flags = S_ISDIR(mode) ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    std::vector<AceSpec> aces{{ACCESS_ALLOWED_ACE_TYPE, flags, kFileAll, "S-1-5-18"}};
    aces.push_back({ACCESS_ALLOWED_ACE_TYPE, flags, (mode & S_IWUSR) != 0 ? kFileAll : 0x1E00A9, kWineUser});
    if ((mode & S_IWOTH) != 0) {
        aces.push_back({ACCESS_ALLOWED_ACE_TYPE, flags, 0x1301FF, "S-1-1-0"});
    } else if ((mode & (S_IROTH | S_IXOTH)) != 0) {
        aces.push_back({ACCESS_ALLOWED_ACE_TYPE, flags, 0x1200A9, "S-1-1-0"});
    }
    return aces;
}

// The ACL's bytes: its header, then each ACE with its SID; a conditional
// (callback) entry's condition follows its SID, as Windows lays it out (a
// condition that always holds: the signature "artx" and padding).
std::vector<BYTE> aclBytes(const std::vector<AceSpec>& aces) {
    std::vector<BYTE> acl(sizeof(ACL));
    for (const AceSpec& entry : aces) {
        std::vector<BYTE> sid = sidBytes(entry.sid).value();
        if (entry.type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE || entry.type == ACCESS_DENIED_CALLBACK_ACE_TYPE) {
            sid.insert(sid.end(), {'a', 'r', 't', 'x', 0, 0, 0, 0});
        }
        const WORD size = static_cast<WORD>(sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + sid.size());
        const ACE_HEADER header{entry.type, entry.flags, size};
        const std::size_t at = acl.size();
        acl.resize(at + size);
        std::memcpy(acl.data() + at, &header, sizeof header);
        std::memcpy(acl.data() + at + sizeof header, &entry.mask, sizeof entry.mask);
        std::memcpy(acl.data() + at + sizeof header + sizeof entry.mask, sid.data(), sid.size());
    }
    const ACL header{ACL_REVISION, 0, static_cast<WORD>(acl.size()), static_cast<WORD>(aces.size()), 0};
    std::memcpy(acl.data(), &header, sizeof header);
    return acl;
}

// The entries of an ACL laid out as aclBytes lays them out (a callback
// entry's condition is not kept: aclBytes gives it again).
std::vector<AceSpec> aclEntries(const ACL* acl) {
    std::vector<AceSpec> aces;
    const BYTE* at = reinterpret_cast<const BYTE*>(acl) + sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER header;
        std::memcpy(&header, at, sizeof header);
        ACCESS_MASK mask = 0;
        std::memcpy(&mask, at + sizeof header, sizeof mask);
        aces.push_back({header.AceType, header.AceFlags, mask, sidText(at + sizeof header + sizeof mask)});
        at += header.AceSize;
    }
    return aces;
}

std::optional<Account> accountOf(const std::string& sid) {
    const auto known = wellKnown().find(sid);
    if (known != wellKnown().end()) {
        return known->second;
    }
    const auto added = state.accounts.find(sid);
    if (added != state.accounts.end()) {
        return added->second;
    }
    return std::nullopt;
}

// LookupAccountSid's buffer contract for one of its two texts.
bool fits(const std::string& text, DWORD* count, bool given) {
    const bool room = given && *count > text.size();
    if (!room) {
        *count = static_cast<DWORD>(text.size() + 1);
    }
    return room;
}

// Paths as the system compares them: a trailing separator is no part.
std::string keyOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

void setDacl(const std::string& path, const std::vector<AceSpec>& aces) {
    std::lock_guard<std::mutex> g(lock);
    state.paths[keyOf(path)] = PathSecurity{false, aces};
}

void setNullDacl(const std::string& path) {
    std::lock_guard<std::mutex> g(lock);
    state.paths[keyOf(path)] = PathSecurity{true, {}};
}

void setOwner(const std::string& path, const std::string& ownerSid) {
    std::lock_guard<std::mutex> g(lock);
    state.owners[keyOf(path)] = ownerSid;
}

void addAccount(const std::string& sid, const std::string& domain, const std::string& name,
                SID_NAME_USE use) {
    std::lock_guard<std::mutex> g(lock);
    state.accounts[sid] = Account{domain, name, use};
}

void setGroupMembers(const std::string& groupSid, const std::vector<std::string>& members) {
    std::lock_guard<std::mutex> g(lock);
    state.members[groupSid] = members;
}

void setCaller(const std::string& userSid, bool elevated) {
    std::lock_guard<std::mutex> g(lock);
    state.callerSid = userSid;
    state.elevated = elevated;
}

void setAnsiCodePage(UINT codePage) {
    std::lock_guard<std::mutex> g(lock);
    state.codePage = codePage;
}

void resetSecurity() {
    std::lock_guard<std::mutex> g(lock);
    state = State{};
}

void forgetSecurity(const std::string& path) {
    std::lock_guard<std::mutex> g(lock);
    state.paths.erase(keyOf(path));
    state.owners.erase(keyOf(path));
}

std::size_t localAllocations() {
    std::lock_guard<std::mutex> g(lock);
    return blocks.size();
}

} // namespace host

DWORD GetNamedSecurityInfoA(LPCSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner,
                            PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
    if (host::shouldFail("GetNamedSecurityInfoA")) {
        return GetLastError();
    }
    if (name == nullptr || type != SE_FILE_OBJECT ||
        ((owner != nullptr || group != nullptr || dacl != nullptr || sacl != nullptr) &&
         descriptor == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (sacl != nullptr || group != nullptr) {
        return ERROR_INVALID_PARAMETER; // not modelled: the audit reads the owner and the DACL only
    }
    struct stat st {};
    if (stat(name, &st) != 0) {
        return errno == ENOTDIR  ? ERROR_PATH_NOT_FOUND
               : errno == EACCES ? ERROR_ACCESS_DENIED
                                 : ERROR_FILE_NOT_FOUND;
    }
    std::lock_guard<std::mutex> g(host::lock);
    const auto set = host::state.paths.find(host::keyOf(name));
    const bool nullDacl = set != host::state.paths.end() && set->second.nullDacl;
    const std::vector<BYTE> acl =
        host::aclBytes(set != host::state.paths.end() ? set->second.aces : host::fromMode(st.st_mode));
    const auto setOwner = host::state.owners.find(host::keyOf(name));
    const std::vector<BYTE> ownerSid =
        host::sidBytes(setOwner != host::state.owners.end() ? setOwner->second : host::kWineUser).value();
    // A self-relative descriptor's 20-byte header, then the ACL, then the owner.
    constexpr std::size_t kHeader = 20;
    BYTE* block = static_cast<BYTE*>(host::allocate(kHeader + acl.size() + ownerSid.size()));
    block[0] = 1; // revision
    std::memcpy(block + kHeader, acl.data(), acl.size());
    std::memcpy(block + kHeader + acl.size(), ownerSid.data(), ownerSid.size());
    if (dacl != nullptr) {
        *dacl = (info & DACL_SECURITY_INFORMATION) == 0 || nullDacl ? nullptr
                                                                    : reinterpret_cast<PACL>(block + kHeader);
    }
    // Only what was asked for is given.
    if (owner != nullptr) {
        *owner = (info & OWNER_SECURITY_INFORMATION) == 0 ? nullptr : block + kHeader + acl.size();
    }
    *descriptor = block;
    return ERROR_SUCCESS;
}

DWORD SetEntriesInAclA(ULONG count, PEXPLICIT_ACCESS_A entries, PACL oldAcl, PACL* newAcl) {
    if (host::shouldFail("SetEntriesInAclA")) {
        return GetLastError();
    }
    if (newAcl == nullptr || (count != 0 && entries == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<host::AceSpec> explicitAces;
    std::vector<host::AceSpec> inherited;
    if (oldAcl != nullptr) {
        for (const host::AceSpec& entry : host::aclEntries(oldAcl)) {
            ((entry.flags & INHERITED_ACE) != 0 ? inherited : explicitAces).push_back(entry);
        }
    }
    for (ULONG i = 0; i < count; ++i) {
        const EXPLICIT_ACCESS_A& e = entries[i];
        // Granting by SID, with or without inheritance to files and folders, is what is modelled.
        if (e.grfAccessMode != GRANT_ACCESS || e.Trustee.TrusteeForm != TRUSTEE_IS_SID ||
            e.Trustee.pMultipleTrustee != nullptr || !host::validSid(e.Trustee.ptstrName) ||
            e.grfInheritance > SUB_CONTAINERS_AND_OBJECTS_INHERIT) {
            return ERROR_INVALID_PARAMETER;
        }
        const BYTE flags = static_cast<BYTE>(
            ((e.grfInheritance & SUB_OBJECTS_ONLY_INHERIT) != 0 ? OBJECT_INHERIT_ACE : 0) |
            ((e.grfInheritance & SUB_CONTAINERS_ONLY_INHERIT) != 0 ? CONTAINER_INHERIT_ACE : 0));
        const std::string sid = host::sidText(reinterpret_cast<const BYTE*>(e.Trustee.ptstrName));
        const auto same = std::find_if(explicitAces.begin(), explicitAces.end(), [&](const host::AceSpec& a) {
            return a.type == ACCESS_ALLOWED_ACE_TYPE && a.flags == flags && a.sid == sid;
        });
        if (same != explicitAces.end()) {
            same->mask |= e.grfAccessPermissions;
        } else {
            explicitAces.push_back({ACCESS_ALLOWED_ACE_TYPE, flags, e.grfAccessPermissions, sid});
        }
    }
    explicitAces.insert(explicitAces.end(), inherited.begin(), inherited.end());
    const std::vector<BYTE> acl = host::aclBytes(explicitAces);
    std::lock_guard<std::mutex> g(host::lock);
    *newAcl = static_cast<PACL>(host::allocate(acl.size()));
    std::memcpy(*newAcl, acl.data(), acl.size());
    return ERROR_SUCCESS;
}

DWORD SetNamedSecurityInfoA(LPSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner,
                            PSID group, PACL dacl, PACL sacl) {
    if (host::shouldFail("SetNamedSecurityInfoA")) {
        return GetLastError();
    }
    if (name == nullptr || type != SE_FILE_OBJECT || info != DACL_SECURITY_INFORMATION || owner != nullptr ||
        group != nullptr || sacl != nullptr) {
        return ERROR_INVALID_PARAMETER; // not modelled: only a DACL is ever set
    }
    struct stat st {};
    if (stat(name, &st) != 0) {
        return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    }
    std::lock_guard<std::mutex> g(host::lock);
    const auto setOwner = host::state.owners.find(host::keyOf(name));
    const std::string ownerSid = setOwner != host::state.owners.end() ? setOwner->second : host::kWineUser;
    // WRITE_DAC: the owner's always, otherwise an administrator's here.
    if (!host::state.elevated && ownerSid != host::state.callerSid) {
        return ERROR_ACCESS_DENIED;
    }
    // No DACL given is the null DACL: everyone may do anything.
    host::state.paths[host::keyOf(name)] =
        dacl == nullptr ? host::PathSecurity{true, {}} : host::PathSecurity{false, host::aclEntries(dacl)};
    return ERROR_SUCCESS;
}

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
    if (acl == nullptr || ace == nullptr || index >= acl->AceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BYTE* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
    for (DWORD i = 0; i < index; ++i) {
        ACE_HEADER header;
        std::memcpy(&header, at, sizeof header);
        at += header.AceSize;
    }
    *ace = at;
    return TRUE;
}

BOOL IsValidSid(PSID sid) {
    return host::validSid(sid) ? TRUE : FALSE;
}

DWORD GetLengthSid(PSID sid) {
    return host::validSid(sid) ? 8 + 4 * static_cast<const BYTE*>(sid)[1] : 0;
}

BOOL EqualSid(PSID a, PSID b) {
    if (!host::validSid(a) || !host::validSid(b)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return GetLengthSid(a) == GetLengthSid(b) && std::memcmp(a, b, GetLengthSid(a)) == 0 ? TRUE : FALSE;
}

BOOL ConvertSidToStringSidA(PSID sid, LPSTR* text) {
    if (!host::validSid(sid) || text == nullptr) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    const std::string value = host::sidText(static_cast<const BYTE*>(sid));
    std::lock_guard<std::mutex> g(host::lock);
    *text = static_cast<LPSTR>(host::allocate(value.size() + 1));
    std::memcpy(*text, value.c_str(), value.size() + 1);
    return TRUE;
}

BOOL ConvertStringSidToSidA(LPCSTR text, PSID* sid) {
    const auto bytes = text == nullptr ? std::nullopt : host::sidBytes(text);
    if (!bytes || sid == nullptr) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(host::lock);
    *sid = host::allocate(bytes->size());
    std::memcpy(*sid, bytes->data(), bytes->size());
    return TRUE;
}

BOOL LookupAccountSidA(LPCSTR system, PSID sid, LPSTR name, LPDWORD cchName, LPSTR domain, LPDWORD cchDomain,
                       PSID_NAME_USE use) {
    if (host::shouldFail("LookupAccountSidA")) {
        return FALSE;
    }
    if (system != nullptr || !host::validSid(sid) || cchName == nullptr || cchDomain == nullptr ||
        use == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::optional<host::Account> account;
    {
        std::lock_guard<std::mutex> g(host::lock);
        account = host::accountOf(host::sidText(static_cast<const BYTE*>(sid)));
    }
    if (!account) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    const bool nameFits = host::fits(account->name, cchName, name != nullptr);
    const bool domainFits = host::fits(account->domain, cchDomain, domain != nullptr);
    if (!nameFits || !domainFits) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(name, account->name.c_str(), account->name.size() + 1);
    std::memcpy(domain, account->domain.c_str(), account->domain.size() + 1);
    *cchName = static_cast<DWORD>(account->name.size());
    *cchDomain = static_cast<DWORD>(account->domain.size());
    *use = account->use;
    return TRUE;
}

BOOL LookupAccountSidW(LPCWSTR system, PSID sid, LPWSTR name, LPDWORD cchName, LPWSTR domain,
                       LPDWORD cchDomain, PSID_NAME_USE use) {
    if (system != nullptr || cchName == nullptr || cchDomain == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The stand-in's names are ASCII: the wide text is the narrow one widened.
    std::string narrowName(*cchName, '\0');
    std::string narrowDomain(*cchDomain, '\0');
    if (!LookupAccountSidA(nullptr, sid, name == nullptr ? nullptr : narrowName.data(), cchName,
                           domain == nullptr ? nullptr : narrowDomain.data(), cchDomain, use)) {
        return FALSE;
    }
    for (DWORD i = 0; i <= *cchName; ++i) {
        name[i] = static_cast<WCHAR>(narrowName[i]);
    }
    for (DWORD i = 0; i <= *cchDomain; ++i) {
        domain[i] = static_cast<WCHAR>(narrowDomain[i]);
    }
    return TRUE;
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember) {
    if (token != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!host::validSid(sid) || isMember == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string text = host::sidText(static_cast<const BYTE*>(sid));
    std::lock_guard<std::mutex> g(host::lock);
    // The caller's user and the groups every interactive logon holds;
    // Administrators only enabled when elevated.
    static const std::set<std::string> groups{"S-1-1-0", "S-1-2-0", "S-1-5-4", "S-1-5-11", "S-1-5-32-545"};
    *isMember = text == host::state.callerSid || groups.count(text) != 0 ||
                (host::state.elevated && text == "S-1-5-32-544");
    return TRUE;
}

HLOCAL LocalFree(HLOCAL block) {
    if (block == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(host::lock);
    if (host::blocks.erase(block) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return block; // not ours: Windows fails and gives it back
    }
    std::free(block);
    return nullptr;
}

NET_API_STATUS NetLocalGroupGetMembers(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE* buffer,
                                       DWORD prefmaxlen, LPDWORD entriesRead, LPDWORD totalEntries,
                                       PDWORD_PTR resume) {
    if (server != nullptr || group == nullptr || level != 0 || buffer == nullptr || entriesRead == nullptr ||
        totalEntries == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    (void)prefmaxlen;
    std::lock_guard<std::mutex> g(host::lock);
    // The group by its name, as the caller found it from its SID.
    std::string groupSid;
    for (const auto& [sid, account] : host::wellKnown()) {
        if (account.use == SidTypeAlias &&
            std::u16string(group) == std::u16string(account.name.begin(), account.name.end())) {
            groupSid = sid;
        }
    }
    if (groupSid.empty()) {
        return ERROR_NO_SUCH_ALIAS;
    }
    const std::vector<std::string>& members = host::state.members[groupSid];
    // One block: the array, then each SID.
    std::vector<std::vector<BYTE>> sids;
    std::size_t size = members.size() * sizeof(LOCALGROUP_MEMBERS_INFO_0);
    for (const std::string& member : members) {
        sids.push_back(host::sidBytes(member).value());
        size += sids.back().size();
    }
    BYTE* block = static_cast<BYTE*>(host::allocate(size));
    BYTE* next = block + members.size() * sizeof(LOCALGROUP_MEMBERS_INFO_0);
    auto* entries = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0*>(block);
    for (std::size_t i = 0; i < sids.size(); ++i) {
        std::memcpy(next, sids[i].data(), sids[i].size());
        entries[i].lgrmi0_sid = next;
        next += sids[i].size();
    }
    *buffer = block;
    *entriesRead = static_cast<DWORD>(members.size());
    *totalEntries = static_cast<DWORD>(members.size());
    if (resume != nullptr) {
        *resume = 0;
    }
    return NERR_Success;
}

NET_API_STATUS NetApiBufferFree(LPVOID buffer) {
    return LocalFree(buffer) == nullptr ? NERR_Success : ERROR_INVALID_PARAMETER;
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
    static const std::string kName = "STANDIN";
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (buffer == nullptr || *size <= kName.size()) {
        *size = static_cast<DWORD>(kName.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(buffer, kName.c_str(), kName.size() + 1);
    *size = static_cast<DWORD>(kName.size());
    return TRUE;
}

UINT GetACP() {
    std::lock_guard<std::mutex> g(host::lock);
    return host::state.codePage;
}

namespace host {
namespace {

// A token names the caller's user as it was when it was opened.
class Token : public Object {
  public:
    explicit Token(std::string user) : user(std::move(user)) {}
    DWORD wait(DWORD) override { return WAIT_FAILED; }
    std::string user;
};

constexpr std::intptr_t kCurrentProcess = -1;

} // namespace
} // namespace host

HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(host::kCurrentProcess);
}

BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (token == nullptr || (access & TOKEN_QUERY) == 0) {
        SetLastError(token == nullptr ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string user;
    {
        std::lock_guard<std::mutex> g(host::lock);
        user = host::state.callerSid;
    }
    *token = host::makeHandle(std::make_shared<host::Token>(user));
    return TRUE;
}

BOOL GetTokenInformation(HANDLE handle, TOKEN_INFORMATION_CLASS type, LPVOID information, DWORD length,
                         PDWORD returned) {
    const auto token = std::dynamic_pointer_cast<host::Token>(host::lookup(handle));
    if (!token) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (type != TokenUser || returned == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::vector<BYTE> sid = host::sidBytes(token->user).value();
    *returned = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
    if (information == nullptr || length < *returned) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The SID follows the record in the caller's buffer.
    BYTE* at = static_cast<BYTE*>(information) + sizeof(TOKEN_USER);
    std::memcpy(at, sid.data(), sid.size());
    *static_cast<TOKEN_USER*>(information) = TOKEN_USER{{at, 0}};
    return TRUE;
}
