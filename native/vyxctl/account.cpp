// The service's account (see account.h).
#include "account.h"

#include "advice.h"

#ifdef _WIN32
#include <ntsecapi.h>
#endif

#include <vector>

namespace vyx::ctl {
namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return s;
}

constexpr const char* kVirtualPrefix = "nt service\\";

} // namespace

std::optional<Account> accountNamed(const std::string& given, const std::string& service, std::string& why) {
    const std::string name = lower(given);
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
        if (name.substr(std::string(kVirtualPrefix).size()) != lower(service)) {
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

DWORD grantServiceLogon(const std::string& account) {
    std::vector<BYTE> sid;
    SID_NAME_USE use{};
    if (const DWORD error = lookupAccount(account, sid, use)) {
        return error;
    }
    LSA_OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof(attributes);
    LSA_HANDLE policy = nullptr;
    NTSTATUS status =
        LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT, &policy);
    if (status != 0) {
        return LsaNtStatusToWinError(status);
    }
    const char* const kRight = "SeServiceLogonRight";
    WideString right(kRight, kRight + std::string(kRight).size());
    LSA_UNICODE_STRING rights{};
    rights.Buffer = right.data();
    rights.Length = static_cast<USHORT>(right.size() * sizeof(WCHAR));
    rights.MaximumLength = static_cast<USHORT>((right.size() + 1) * sizeof(WCHAR));
    status = LsaAddAccountRights(policy, sid.data(), &rights, 1);
    LsaClose(policy);
    return LsaNtStatusToWinError(status);
}

std::string folderRightsCommand(const Account& account, const std::string& folder) {
    std::string who;
    switch (account.kind) {
    case AccountKind::localSystem:
        return "";
    case AccountKind::localService:
        who = "*S-1-5-19"; // icacls names the built-in accounts surely by their SIDs
        break;
    case AccountKind::networkService:
        who = "*S-1-5-20";
        break;
    default:
        who = account.name;
        break;
    }
    return commandLine({"icacls", folder, "/grant", who + ":(OI)(CI)M"});
}

} // namespace vyx::ctl
