// The service's account (see account.h).
#include "account.h"

#include "advice.h"
#include "paths.h"
#include "settings.h"

#ifdef _WIN32
#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vyx::ctl {
namespace {

constexpr const char* kVirtualPrefix = "nt service\\";

} // namespace

std::optional<Account> accountNamed(const std::string& given, const std::string& service, std::string& why) {
    const std::string name = lowerCase(given);
    if (name == "localsystem") {
        return Account{AccountKind::localSystem, ""};
    }
    if (name == "localservice" || name == "nt authority\\localservice") {
        return Account{AccountKind::localService, "NT AUTHORITY\\LocalService"};
    }
    if (name == "networkservice" || name == "nt authority\\networkservice") {
        return Account{AccountKind::networkService, "NT AUTHORITY\\NetworkService"};
    }
    if (name.starts_with(kVirtualPrefix)) {
        if (name.substr(std::string(kVirtualPrefix).size()) != lowerCase(service)) {
            why = given + " is the virtual account of another service; this one's is NT SERVICE\\" + service;
            return std::nullopt;
        }
        return Account{AccountKind::virtualAccount, "NT SERVICE\\" + service};
    }
    const std::size_t backslash = name.find('\\');
    if (backslash != std::string::npos && backslash > 0 && name.substr(0, backslash) != "." &&
        name.size() > backslash + 2 && name.back() == '$') {
        return Account{AccountKind::managed, given};
    }
    return Account{AccountKind::ordinary, given};
}

bool takesPassword(AccountKind kind) {
    return kind == AccountKind::ordinary;
}

bool needsLogonRight(AccountKind kind) {
    return kind == AccountKind::ordinary || kind == AccountKind::managed;
}

WideString widen(const std::string& text) {
    if (text.empty()) {
        return WideString();
    }
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    WideString wide(static_cast<std::size_t>(n > 0 ? n : 0), 0);
    if (n <= 0 || MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n) != n) {
        return WideString();
    }
    return wide;
}

DWORD lookupAccount(const std::string& account, std::vector<BYTE>& sid, SID_NAME_USE& use) {
    const WideString name = widen(account);
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    use = SidTypeUnknown;
    if (LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return GetLastError();
    }
    sid.assign(sidSize, 0);
    WideString domain(domainSize, 0);
    if (!LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) {
        return GetLastError();
    }
    return 0;
}

namespace {

// Runs `act` on the local security policy with the account's SID and
// SeServiceLogonRight; the Windows error, 0 when done.
template <typename Act> DWORD onServiceLogon(const std::string& account, Act act) {
    std::vector<BYTE> sid;
    SID_NAME_USE use{};
    if (const DWORD error = lookupAccount(account, sid, use)) {
        return error;
    }
    LSA_OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof(attributes);
    LSA_HANDLE policy = nullptr;
    const NTSTATUS opened =
        LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT, &policy);
    if (opened != 0) {
        return LsaNtStatusToWinError(opened);
    }
    const char* const kRight = "SeServiceLogonRight";
    WideString right(kRight, kRight + std::string(kRight).size());
    LSA_UNICODE_STRING rights{};
    rights.Buffer = right.data();
    rights.Length = static_cast<USHORT>(right.size() * sizeof(WCHAR));
    rights.MaximumLength = static_cast<USHORT>((right.size() + 1) * sizeof(WCHAR));
    const DWORD error = act(policy, sid.data(), rights);
    LsaClose(policy);
    return error;
}

} // namespace

DWORD grantServiceLogon(const std::string& account, bool& granted) {
    granted = false;
    return onServiceLogon(account, [&](LSA_HANDLE policy, PSID sid, LSA_UNICODE_STRING& right) -> DWORD {
        // The rights given to the account itself (not through a group). An
        // account that holds none is not in the policy (ERROR_FILE_NOT_FOUND);
        // any other failure leaves it unknown, and then it counts as held, so
        // that nothing takes back a right the account may have had.
        PLSA_UNICODE_STRING held = nullptr;
        ULONG count = 0;
        const NTSTATUS listed = LsaEnumerateAccountRights(policy, sid, &held, &count);
        bool had = listed != 0 && LsaNtStatusToWinError(listed) != ERROR_FILE_NOT_FOUND;
        for (ULONG i = 0; listed == 0 && i < count; ++i) {
            had = had ||
                  (held[i].Length == right.Length &&
                   std::equal(right.Buffer, right.Buffer + right.Length / sizeof(WCHAR), held[i].Buffer));
        }
        if (listed == 0) {
            LsaFreeMemory(held);
        }
        const DWORD error = LsaNtStatusToWinError(LsaAddAccountRights(policy, sid, &right, 1));
        granted = error == 0 && !had;
        return error;
    });
}

DWORD revokeServiceLogon(const std::string& account) {
    return onServiceLogon(account, [](LSA_HANDLE policy, PSID sid, LSA_UNICODE_STRING& right) -> DWORD {
        return LsaNtStatusToWinError(LsaRemoveAccountRights(policy, sid, FALSE, &right, 1));
    });
}

namespace {

// The name icacls is to give the account: the built-in service accounts by
// their SIDs, which every language of Windows reads alike.
std::string icaclsTrustee(const Account& account) {
    switch (account.kind) {
    case AccountKind::localService:
        return "*S-1-5-19";
    case AccountKind::networkService:
        return "*S-1-5-20";
    default:
        return account.name;
    }
}

// What the service writes in VYXService.dat: its data, extended attributes
// and attributes, read and written (icacls's RD,WD,AD,REA,WEA,RA,WA), and
// the right to read its permissions and wait on it.
constexpr ACCESS_MASK kDataRights = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_EA |
                                    FILE_WRITE_EA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES |
                                    READ_CONTROL | SYNCHRONIZE;
// icacls's M: read, write, execute and delete.
constexpr ACCESS_MASK kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

// The rights as icacls writes them: M, or each specific right by its name.
std::string icaclsRights(ACCESS_MASK mask, bool inherited) {
    std::string text = inherited ? "(OI)(CI)" : "";
    if (mask == kModify) {
        return text + "M";
    }
    static const std::pair<ACCESS_MASK, const char*> kNames[] = {
        {FILE_READ_DATA, "RD"},        {FILE_WRITE_DATA, "WD"},
        {FILE_APPEND_DATA, "AD"},      {FILE_READ_EA, "REA"},
        {FILE_WRITE_EA, "WEA"},        {FILE_EXECUTE, "X"},
        {FILE_DELETE_CHILD, "DC"},     {FILE_READ_ATTRIBUTES, "RA"},
        {FILE_WRITE_ATTRIBUTES, "WA"}, {DELETE, "DE"},
        {READ_CONTROL, "RC"},          {WRITE_DAC, "WDAC"},
        {WRITE_OWNER, "WO"},           {SYNCHRONIZE, "S"},
    };
    std::string names;
    for (const auto& [bit, name] : kNames) {
        if ((mask & bit) != 0) {
            names += (names.empty() ? "" : ",") + std::string(name);
        }
    }
    return text + "(" + names + ")";
}

// A drive's root (C:\) or a share's (\\server\share).
bool rootFolder(const std::string& folder) {
    if (folderOf(folder).empty() || samePath(folderOf(folder), folder)) {
        return true;
    }
    if (folder.size() < 3 || !isSeparator(folder[0]) || !isSeparator(folder[1])) {
        return false;
    }
    std::size_t end = folder.size();
    while (end > 2 && isSeparator(folder[end - 1])) {
        --end;
    }
    std::size_t separators = 0;
    for (std::size_t i = 2; i < end; ++i) {
        separators += isSeparator(folder[i]) ? 1 : 0;
    }
    return separators <= 1;
}

// A name the trace's folder may hold besides the trace: its older file, the
// one the rollover renames it to.
bool traceOwnName(const std::string& name, const std::string& traceName) {
    return lowerCase(name) == lowerCase(traceName) || lowerCase(name) == lowerCase(traceName + ".1");
}

} // namespace

std::string traceFolderRefusal(const std::string& traceFile, const std::string& folder) {
    if (!isFullPath(traceFile)) {
        return "is not a full path: the service takes it from the system folder";
    }
    // What each folder is decides, not how it is written: the full path
    // first, then the identity of what exists (folderWithin).
    const std::string traceFolder = folderOf(fullPath(traceFile));
    if (folderWithin(traceFolder, folder)) {
        return "is in the service's folder";
    }
    if (folderWithin(folder, traceFolder)) {
        return "is in a folder that holds the service's folder";
    }
    if (rootFolder(traceFolder)) {
        return "is in the root folder of a drive or share";
    }
    if (const std::string windows = windowsFolder();
        !windows.empty() && (folderWithin(traceFolder, windows) || folderWithin(windows, traceFolder))) {
        return "is in the Windows folder";
    }
    // Modify passes to everything in the folder: it is to be the trace's own,
    // made by install (missing yet) or holding the trace and its older file alone.
    DWORD error = 0;
    const std::vector<std::string> entries = folderEntries(traceFolder, error);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return "";
    }
    if (error != 0) {
        return "is in a folder that cannot be listed (error " + std::to_string(error) + ")";
    }
    const std::string traceName(baseName(fullPath(traceFile)));
    for (const std::string& name : entries) {
        if (!traceOwnName(name, traceName)) {
            return "is in a folder that holds more than the trace (" + name + ")";
        }
    }
    return "";
}

std::string traceRefusalWarning(const std::string& traceFile, const std::string& refusal,
                                const std::string& grant) {
    return "the trace file " + traceFile + " " + refusal +
           ": the account is given no rights there, so the service writes no trace; set debuglog to a file "
           "in a folder of its own (one that does not exist yet, which install makes, or one that holds "
           "nothing but the trace file and its older file .1), outside the service's folder, and give the "
           "account Modify on it and all it holds (icacls's /grant " +
           grant + ")";
}

AccountRights accountRights(const Account& account, const std::string& folder, const std::string& traceFile) {
    AccountRights advice;
    if (account.kind == AccountKind::localSystem) {
        return advice;
    }
    const std::string who = icaclsTrustee(account);
    const auto grant = [&](const std::string& path, ACCESS_MASK mask, bool inherited) {
        const std::string text = icaclsRights(mask, inherited);
        return RightsGrant{path, mask, inherited, text,
                           commandLine({"icacls", path, "/grant", who + ":" + text})};
    };
    // Read and write of the data alone: no delete, no permissions, nothing on the folder.
    advice.grants.push_back(grant(joinPath(folder, "VYXService.dat"), kDataRights, false));
    if (traceFile.empty()) {
        return advice;
    }
    advice.traceRefusal = traceFolderRefusal(traceFile, folder);
    if (advice.traceRefusal.empty()) {
        advice.grants.push_back(grant(folderOf(traceFile), kModify, true));
    } else {
        advice.traceGrant = who + ":" + icaclsRights(kModify, true);
    }
    return advice;
}

namespace {

// SHA-1 (FIPS 180-4) of `data`: what Windows derives a service's SID from.
std::array<std::uint8_t, 20> sha1(const std::vector<std::uint8_t>& data) {
    std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::vector<std::uint8_t> m = data;
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56) {
        m.push_back(0);
    }
    for (int shift = 56; shift >= 0; shift -= 8) {
        m.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    const auto rotl = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (std::size_t block = 0; block < m.size(); block += 64) {
        std::uint32_t w[80];
        for (int t = 0; t < 16; ++t) {
            w[t] = static_cast<std::uint32_t>(m[block + 4 * t]) << 24 |
                   static_cast<std::uint32_t>(m[block + 4 * t + 1]) << 16 |
                   static_cast<std::uint32_t>(m[block + 4 * t + 2]) << 8 | m[block + 4 * t + 3];
        }
        for (int t = 16; t < 80; ++t) {
            w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            const std::uint32_t f = t < 20   ? (b & c) | (~b & d)
                                    : t < 40 ? b ^ c ^ d
                                    : t < 60 ? (b & c) | (b & d) | (c & d)
                                             : b ^ c ^ d;
            const std::uint32_t k = t < 20   ? 0x5A827999u
                                    : t < 40 ? 0x6ED9EBA1u
                                    : t < 60 ? 0x8F1BBCDCu
                                             : 0xCA62C1D6u;
            const std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = temp;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    for (int i = 0; i < 20; ++i) {
        digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

} // namespace

std::vector<BYTE> serviceSid(const std::string& service) {
    // In capitals as Windows makes them: each UTF-16 unit by the system's
    // case table, letters outside a-z too.
    WideString wide = widen(service);
    if (!wide.empty() &&
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), static_cast<int>(wide.size()),
                     wide.data(), static_cast<int>(wide.size())) == 0) {
        wide.clear(); // never reached for a name that widened: then no SID anyone has
    }
    std::vector<std::uint8_t> name;
    for (WCHAR upper : wide) {
        name.push_back(static_cast<std::uint8_t>(upper & 0xFF));
        name.push_back(static_cast<std::uint8_t>(upper >> 8));
    }
    const std::array<std::uint8_t, 20> digest = sha1(name);
    // Revision 1, five sub-authorities, authority 5 (NT), then 80 and the digest's five words as they lie.
    std::vector<BYTE> sid(8 + 4 * 6, 0);
    sid[0] = 1;
    sid[1] = 6;
    sid[7] = 5;
    sid[8] = 80;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        sid[12 + i] = digest[i];
    }
    return sid;
}

DWORD accountSid(const Account& account, std::vector<BYTE>& sid) {
    const char* const known = account.kind == AccountKind::localService     ? "S-1-5-19"
                              : account.kind == AccountKind::networkService ? "S-1-5-20"
                                                                            : nullptr;
    if (account.kind == AccountKind::virtualAccount) {
        // The service's SID is derived from its name, as Windows documents it:
        // known before any look-up (Wine's account database knows none).
        sid = serviceSid(account.name.substr(account.name.find('\\') + 1));
        return 0;
    }
    if (known == nullptr) {
        SID_NAME_USE use{};
        return lookupAccount(account.name, sid, use);
    }
    PSID converted = nullptr;
    if (!ConvertStringSidToSidA(known, &converted)) {
        return GetLastError();
    }
    const BYTE* bytes = static_cast<const BYTE*>(converted);
    sid.assign(bytes, bytes + GetLengthSid(converted));
    LocalFree(converted);
    return 0;
}

DWORD applyGrant(const RightsGrant& grant, const std::vector<BYTE>& sid) {
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetNamedSecurityInfoA(grant.path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, &old, nullptr, &descriptor);
    if (error != 0) {
        return error;
    }
    std::vector<BYTE> trustee = sid;
    EXPLICIT_ACCESS_A entry{};
    entry.grfAccessPermissions = grant.mask;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = grant.inherited ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    entry.Trustee.ptstrName = reinterpret_cast<LPSTR>(trustee.data());
    PACL acl = nullptr;
    error = SetEntriesInAclA(1, &entry, old, &acl);
    if (error == 0) {
        std::string path = grant.path;
        error = SetNamedSecurityInfoA(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, acl, nullptr);
    }
    LocalFree(acl);
    LocalFree(descriptor);
    return error;
}

} // namespace vyx::ctl
