// Host stand-in: the accounts a service may run as, their SIDs as
// LookupAccountNameW gives them, and the local security policy's account
// rights (LsaOpenPolicy, LsaAddAccountRights, LsaEnumerateAccountRights,
// LsaRemoveAccountRights). Only an administrator may open
// the policy to change it. Also the UTF-8 and UTF-16 conversions the other
// parts of the stand-in use for the wide calls.
#include "manager_control.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace host::mgr {
namespace {

constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS kStatusInvalidHandle = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS kStatusNoSuchPrivilege = static_cast<NTSTATUS>(0xC0000060u);
constexpr NTSTATUS kStatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001u);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034u);
constexpr DWORD kErrorNoSuchPrivilege = 1313;
constexpr DWORD kErrorGenFailure = 31;

// A SID of the stand-in, in Windows' layout: S-1-5-21-1-2-3-<10000 + the
// account's place in the list>, so that the security calls read it as any SID.
struct Sid {
    BYTE revision;
    BYTE count;
    BYTE authority[6];
    std::uint32_t sub[5];
};
constexpr Sid kSidBase = {1, 5, {0, 0, 0, 0, 0, 5}, {21, 1, 2, 3, 0}};
constexpr std::uint32_t kFirstRid = 10000;

struct AccountEntry {
    std::string name; // lower case
    std::vector<std::string> rights;
    SID_NAME_USE use = SidTypeUser;
};

struct Accounts {
    std::vector<AccountEntry> list;
    std::vector<LSA_HANDLE> policies;
    std::uintptr_t nextPolicy = 0x1500;
};

std::mutex lock;
Accounts accounts; // guarded by lock

// The status for a fault armed on `call`: the Win32 error it was armed with, as a status.
NTSTATUS injected(const char* call) {
    if (!host::shouldFail(call)) {
        return 0;
    }
    return GetLastError() == ERROR_ACCESS_DENIED ? kStatusAccessDenied : kStatusUnsuccessful;
}

const AccountEntry* named(const std::string& name) {
    const std::string low = lower(name);
    for (const AccountEntry& a : accounts.list) {
        if (a.name == low) {
            return &a;
        }
    }
    return nullptr;
}

} // namespace

void resetAccounts() {
    std::lock_guard<std::mutex> g(lock);
    accounts = Accounts{};
}

void addAccount(const std::string& name, SID_NAME_USE use) {
    std::lock_guard<std::mutex> g(lock);
    if (named(name) == nullptr) {
        accounts.list.push_back({lower(name), {}, use});
    }
}

void giveRight(const std::string& name, const std::string& right) {
    std::lock_guard<std::mutex> g(lock);
    for (AccountEntry& a : accounts.list) {
        if (a.name == lower(name) && std::find(a.rights.begin(), a.rights.end(), right) == a.rights.end()) {
            a.rights.push_back(right);
        }
    }
}

bool accountAdded(const std::string& name) {
    std::lock_guard<std::mutex> g(lock);
    return named(name) != nullptr;
}

std::vector<std::string> rightsOf(const std::string& name) {
    std::lock_guard<std::mutex> g(lock);
    const AccountEntry* a = named(name);
    return a == nullptr ? std::vector<std::string>{} : a->rights;
}

int openPolicies() {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<int>(accounts.policies.size());
}

std::u16string utf16(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int extra = b < 0x80             ? 0
                          : (b & 0xE0) == 0xC0 ? 1
                          : (b & 0xF0) == 0xE0 ? 2
                          : (b & 0xF8) == 0xF0 ? 3
                                               : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!ok) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(extra) + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace host::mgr

using host::mgr::accounts;
using host::mgr::lock;

BOOL LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                        LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse) {
    if (host::shouldFail("LookupAccountNameW")) {
        return FALSE;
    }
    if (lpAccountName == nullptr || cbSid == nullptr || cchReferencedDomainName == nullptr ||
        peUse == nullptr || (lpSystemName != nullptr && lpSystemName[0] != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string name = host::mgr::utf8(lpAccountName);
    std::lock_guard<std::mutex> g(lock);
    const host::mgr::AccountEntry* a = host::mgr::named(name);
    if (a == nullptr) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    const std::size_t backslash = name.find('\\');
    const std::u16string domain =
        host::mgr::utf16(backslash == std::string::npos ? "" : name.substr(0, backslash));
    const DWORD sidRoom = *cbSid;
    const DWORD domainRoom = *cchReferencedDomainName;
    *cbSid = sizeof(host::mgr::Sid);
    *cchReferencedDomainName = static_cast<DWORD>(domain.size() + 1);
    if (Sid == nullptr || sidRoom < sizeof(host::mgr::Sid) || ReferencedDomainName == nullptr ||
        domainRoom < domain.size() + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    host::mgr::Sid sid = host::mgr::kSidBase;
    sid.sub[4] = host::mgr::kFirstRid + static_cast<std::uint32_t>(a - accounts.list.data());
    std::memcpy(Sid, &sid, sizeof(sid));
    std::memcpy(ReferencedDomainName, domain.c_str(), (domain.size() + 1) * sizeof(WCHAR));
    *cchReferencedDomainName = static_cast<DWORD>(domain.size()); // on success: without the zero
    *peUse = a->use;
    return TRUE;
}

NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING SystemName, PLSA_OBJECT_ATTRIBUTES ObjectAttributes,
                       ACCESS_MASK DesiredAccess, PLSA_HANDLE PolicyHandle) {
    if (NTSTATUS e = host::mgr::injected("LsaOpenPolicy")) {
        return e;
    }
    if (ObjectAttributes == nullptr || PolicyHandle == nullptr ||
        (SystemName != nullptr && SystemName->Length != 0)) {
        return host::mgr::kStatusInvalidParameter;
    }
    // Changing the policy is an administrator's; looking names up is anyone's.
    if ((DesiredAccess & POLICY_CREATE_ACCOUNT) != 0 && !host::mgr::isAdministrator()) {
        return host::mgr::kStatusAccessDenied;
    }
    std::lock_guard<std::mutex> g(lock);
    accounts.nextPolicy += 4;
    *PolicyHandle = reinterpret_cast<LSA_HANDLE>(accounts.nextPolicy);
    accounts.policies.push_back(*PolicyHandle);
    return 0;
}

namespace {

// The account a SID of the stand-in names, or null for any other SID; lock held.
host::mgr::AccountEntry* accountOf(PSID AccountSid) {
    if (AccountSid == nullptr) {
        return nullptr;
    }
    host::mgr::Sid sid{};
    std::memcpy(&sid, AccountSid, sizeof(sid));
    const std::uint32_t index = sid.sub[4] - host::mgr::kFirstRid;
    if (std::memcmp(&sid, &host::mgr::kSidBase, offsetof(host::mgr::Sid, sub[4])) != 0 ||
        sid.sub[4] < host::mgr::kFirstRid || index >= accounts.list.size()) {
        return nullptr;
    }
    return &accounts.list[index];
}

// What a call on an account's rights meets first, lock held: the fault armed
// on `call`, a handle LsaOpenPolicy did not give, a SID of no account; 0 and
// the account in `account` when none.
NTSTATUS accountToChange(const char* call, LSA_HANDLE PolicyHandle, PSID AccountSid,
                         host::mgr::AccountEntry*& account) {
    if (NTSTATUS e = host::mgr::injected(call)) {
        return e;
    }
    if (std::find(accounts.policies.begin(), accounts.policies.end(), PolicyHandle) ==
        accounts.policies.end()) {
        return host::mgr::kStatusInvalidHandle;
    }
    account = accountOf(AccountSid);
    return account == nullptr ? host::mgr::kStatusInvalidParameter : 0;
}

// Length counts bytes and no terminating zero.
std::string rightNamed(const LSA_UNICODE_STRING& r) {
    return host::mgr::utf8(std::u16string(r.Buffer, r.Length / sizeof(WCHAR)));
}

} // namespace

NTSTATUS LsaAddAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, PLSA_UNICODE_STRING UserRights,
                             ULONG CountOfRights) {
    std::lock_guard<std::mutex> g(lock);
    host::mgr::AccountEntry* a = nullptr;
    if (NTSTATUS e = accountToChange("LsaAddAccountRights", PolicyHandle, AccountSid, a)) {
        return e;
    }
    if (UserRights == nullptr || CountOfRights == 0) {
        return host::mgr::kStatusInvalidParameter;
    }
    for (ULONG i = 0; i < CountOfRights; ++i) {
        const std::string right = rightNamed(UserRights[i]);
        if (right != "SeServiceLogonRight" && right != "SeBatchLogonRight") {
            return host::mgr::kStatusNoSuchPrivilege;
        }
        if (std::find(a->rights.begin(), a->rights.end(), right) == a->rights.end()) {
            a->rights.push_back(right);
        }
    }
    return 0;
}

NTSTATUS LsaEnumerateAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, PLSA_UNICODE_STRING* UserRights,
                                   PULONG CountOfRights) {
    std::lock_guard<std::mutex> g(lock);
    host::mgr::AccountEntry* a = nullptr;
    if (NTSTATUS e = accountToChange("LsaEnumerateAccountRights", PolicyHandle, AccountSid, a)) {
        return e;
    }
    if (UserRights == nullptr || CountOfRights == nullptr) {
        return host::mgr::kStatusInvalidParameter;
    }
    // An account that holds no right has no entry in the policy: Windows
    // says so rather than giving an empty list.
    if (a->rights.empty()) {
        return host::mgr::kStatusObjectNameNotFound;
    }
    // One block, freed with LsaFreeMemory: the strings, then their characters.
    std::size_t chars = 0;
    for (const std::string& r : a->rights) {
        chars += host::mgr::utf16(r).size() + 1;
    }
    const std::size_t head = a->rights.size() * sizeof(LSA_UNICODE_STRING);
    auto* block = static_cast<unsigned char*>(std::malloc(head + chars * sizeof(WCHAR)));
    auto* list = reinterpret_cast<LSA_UNICODE_STRING*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + head);
    for (std::size_t i = 0; i < a->rights.size(); ++i) {
        const std::u16string wide = host::mgr::utf16(a->rights[i]);
        std::memcpy(text, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
        list[i].Buffer = text;
        list[i].Length = static_cast<USHORT>(wide.size() * sizeof(WCHAR));
        list[i].MaximumLength = static_cast<USHORT>((wide.size() + 1) * sizeof(WCHAR));
        text += wide.size() + 1;
    }
    *UserRights = list;
    *CountOfRights = static_cast<ULONG>(a->rights.size());
    return 0;
}

NTSTATUS LsaRemoveAccountRights(LSA_HANDLE PolicyHandle, PSID AccountSid, BOOLEAN AllRights,
                                PLSA_UNICODE_STRING UserRights, ULONG CountOfRights) {
    std::lock_guard<std::mutex> g(lock);
    host::mgr::AccountEntry* a = nullptr;
    if (NTSTATUS e = accountToChange("LsaRemoveAccountRights", PolicyHandle, AccountSid, a)) {
        return e;
    }
    if (!AllRights && (UserRights == nullptr || CountOfRights == 0)) {
        return host::mgr::kStatusInvalidParameter;
    }
    if (a->rights.empty()) {
        return host::mgr::kStatusObjectNameNotFound;
    }
    if (AllRights) {
        a->rights.clear();
        return 0;
    }
    for (ULONG i = 0; i < CountOfRights; ++i) {
        const std::string right = rightNamed(UserRights[i]);
        a->rights.erase(std::remove(a->rights.begin(), a->rights.end(), right), a->rights.end());
    }
    return 0;
}

NTSTATUS LsaFreeMemory(PVOID Buffer) {
    std::free(Buffer);
    return 0;
}

NTSTATUS LsaClose(LSA_HANDLE ObjectHandle) {
    std::lock_guard<std::mutex> g(lock);
    auto it = std::find(accounts.policies.begin(), accounts.policies.end(), ObjectHandle);
    if (it == accounts.policies.end()) {
        return host::mgr::kStatusInvalidHandle;
    }
    accounts.policies.erase(it);
    return 0;
}

ULONG LsaNtStatusToWinError(NTSTATUS Status) {
    switch (Status) {
    case 0:
        return ERROR_SUCCESS;
    case host::mgr::kStatusAccessDenied:
        return ERROR_ACCESS_DENIED;
    case host::mgr::kStatusInvalidHandle:
        return ERROR_INVALID_HANDLE;
    case host::mgr::kStatusInvalidParameter:
        return ERROR_INVALID_PARAMETER;
    case host::mgr::kStatusObjectNameNotFound:
        return ERROR_FILE_NOT_FOUND;
    case host::mgr::kStatusNoSuchPrivilege:
        return host::mgr::kErrorNoSuchPrivilege;
    default:
        return host::mgr::kErrorGenFailure;
    }
}
