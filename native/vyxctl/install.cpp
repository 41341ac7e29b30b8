// install's account and file handling (see install.h).
#include "install.h"

#include "check_paths.h"
#include "cli.h"
#include "manager.h"
#include "paths.h"
#include "print.h"

#ifdef _WIN32
#include <aclapi.h>
#endif

namespace vyx::ctl {

namespace {

// Why the system's account database gives no account a service can run as
// by that name, with the exit code in `exitCode`; empty when it does.
std::string unusableAccount(const std::string& name, int& exitCode) {
    std::vector<BYTE> sid;
    SID_NAME_USE use{};
    const DWORD looked = lookupAccount(name, sid, use);
    exitCode = looked == 0 || looked == ERROR_NONE_MAPPED ? kUsage : kRefused;
    if (looked == ERROR_NONE_MAPPED) {
        return "no account of that name is known to this machine or its domain";
    }
    if (looked != 0) {
        return "cannot look the account up: " + errorText(looked);
    }
    if (use == SidTypeGroup || use == SidTypeAlias || use == SidTypeWellKnownGroup || use == SidTypeDomain) {
        return "it names a group or a domain, not an account a service can run as";
    }
    return "";
}

} // namespace

std::optional<Account> askAccount(const std::string& given, const std::string& service, Secret& password,
                                  int& exitCode, std::FILE* err) {
    std::string why;
    std::optional<Account> account = accountNamed(given, service, why);
    if (!account) {
        printText(err, "vyxctl: --account %s: %s\n", given.c_str(), why.c_str());
        exitCode = kUsage;
        return std::nullopt;
    }
    // An account the system does not know is found out before its password
    // is asked for: the manager would only learn it at the first start.
    if (needsLogonRight(account->kind)) {
        const std::string problem = unusableAccount(account->name, exitCode);
        if (!problem.empty()) {
            printText(err, "vyxctl: --account %s: %s; nothing is installed\n", given.c_str(),
                      problem.c_str());
            return std::nullopt;
        }
    }
    if (!takesPassword(account->kind)) {
        return account;
    }
    // Where no password can be typed (the MSI package, a pipe), the account
    // is refused before any prompt.
    if (!inputIsConsole()) {
        printText(err,
                  "vyxctl: --account %s has a password, and the input is not a console to type it on: an "
                  "account with a password is refused (register it with vyxctl install --account, at a "
                  "console); LocalService, NetworkService, NT SERVICE\\<name> and managed accounts need "
                  "none; nothing is installed\n",
                  given.c_str());
        exitCode = kUsage;
        return std::nullopt;
    }
    printText(err, "Password for %s: ", given.c_str());
    std::fflush(err);
    const PasswordRead read = readPassword(password);
    printText(err, "\n");
    if (read == PasswordRead::done) {
        return account;
    }
    printText(
        err, "%s",
        read == PasswordRead::notConsole
            ? "vyxctl: the password for --account is read from the console, and the input is not a "
              "console (LocalService, NetworkService, NT SERVICE\\<name> and managed accounts need none)\n"
        : read == PasswordRead::tooLong ? "vyxctl: the password is longer than 256 characters\n"
                                        : "vyxctl: the password could not be read from the console\n");
    exitCode = kUsage;
    return std::nullopt;
}

namespace {

// A path's DACL as it was before a grant, to put back.
struct Before {
    std::string path;
    PSECURITY_DESCRIPTOR descriptor = nullptr; // holds `dacl`; LocalFree
    PACL dacl = nullptr;
    bool madeFolder = false; // the folder did not exist: it is removed again
};

// Puts back each path's DACL, last first, and removes the folders made.
void putBack(std::vector<Before>& given, std::FILE* err) {
    for (auto it = given.rbegin(); it != given.rend(); ++it) {
        DWORD error = 0;
        if (it->madeFolder) {
            error = RemoveDirectoryA(it->path.c_str()) ? 0 : GetLastError();
        } else if (it->descriptor != nullptr) {
            error = SetNamedSecurityInfoA(it->path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, it->dacl, nullptr);
        }
        if (error != 0) {
            printText(err, "vyxctl: %s could not be put back as it was: %s\n", it->path.c_str(),
                      errorText(error).c_str());
        }
        LocalFree(it->descriptor);
    }
    given.clear();
}

// Gives the account each grant on the machine, all or none: when one is not
// given (said, with the icacls line to run by hand), those given before it
// are taken back and a folder made for them removed; false then. A trace
// folder not made yet is made first, inheriting its parent's rights, so
// that the service finds it and the grant has a folder to go on.
bool applyGrants(const Account& account, const AccountRights& rights, std::FILE* out, std::FILE* err) {
    std::vector<BYTE> sid;
    const DWORD looked = accountSid(account, sid);
    std::vector<Before> given;
    for (const RightsGrant& grant : rights.grants) {
        DWORD error = looked;
        Before before{grant.path};
        if (error == 0 && grant.inherited && !isDirectory(grant.path)) {
            if (CreateDirectoryA(grant.path.c_str(), nullptr)) {
                before.madeFolder = true;
                printText(out, "Made the trace file's folder %s\n", grant.path.c_str());
            } else {
                error = GetLastError();
            }
        }
        if (error == 0 && !before.madeFolder) {
            error = GetNamedSecurityInfoA(grant.path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, &before.dacl, nullptr, &before.descriptor);
        }
        if (error == 0 || before.madeFolder) {
            given.push_back(before);
        }
        if (error == 0) {
            error = applyGrant(grant, sid);
        }
        if (error == 0) {
            printText(out, "Granted %s %s on %s\n", account.name.c_str(), grant.rights.c_str(),
                      grant.path.c_str());
            continue;
        }
        printText(err,
                  "vyxctl: cannot give %s its rights on %s: %s; nothing is installed; register it without "
                  "--grant and give them by hand with:\n  %s\n",
                  account.name.c_str(), grant.path.c_str(), errorText(error).c_str(), grant.icacls.c_str());
        putBack(given, err);
        return false;
    }
    for (Before& each : given) {
        LocalFree(each.descriptor);
    }
    return true;
}

} // namespace

int settleAccount(const Account& account, const std::string& folder, const std::string& traceFile, bool grant,
                  std::FILE* out, std::FILE* err) {
    bool logonGranted = false;
    if (needsLogonRight(account.kind)) {
        if (const DWORD error = grantServiceLogon(account.name, logonGranted)) {
            printText(err,
                      "vyxctl: warning: %s was not granted the right to log on as a service: %s; the service "
                      "will not start until it has it (Local Security Policy: User Rights Assignment, Log on "
                      "as a service)\n",
                      account.name.c_str(), errorText(error).c_str());
        } else {
            printText(out, "Granted %s the right to log on as a service (SeServiceLogonRight)\n",
                      account.name.c_str());
        }
    }
    if (account.kind == AccountKind::localSystem) {
        return kDone;
    }
    const AccountRights rights = accountRights(account, folder, traceFile);
    bool given = true;
    if (grant) {
        given = applyGrants(account, rights, out, err);
    } else {
        printText(out, "%s writes VYXService.dat%s; give it the rights with:\n", account.name.c_str(),
                  traceFile.empty() || !rights.traceRefusal.empty() ? "" : " and the trace file");
        for (const RightsGrant& each : rights.grants) {
            printText(out, "  %s\n", each.icacls.c_str());
        }
    }
    printText(out, "(nothing on the folder, whose programs administrators run: the service then rewrites "
                   "VYXService.dat in place)\n");
    if (!rights.traceRefusal.empty()) {
        printText(err, "vyxctl: warning: %s\n",
                  traceRefusalWarning(traceFile, rights.traceRefusal, rights.traceGrant).c_str());
    }
    if (given) {
        return kDone;
    }
    // All or none: the logon right goes too, where this install gave it.
    if (logonGranted) {
        if (const DWORD error = revokeServiceLogon(account.name)) {
            printText(err,
                      "vyxctl: the right to log on as a service given to %s could not be taken back: %s\n",
                      account.name.c_str(), errorText(error).c_str());
        } else {
            printText(err,
                      "vyxctl: %s's right to log on as a service, given by this install, is taken back\n",
                      account.name.c_str());
        }
    }
    return kRefused;
}

FileGuard::~FileGuard() {
    if (!before_) {
        return;
    }
    if (restoreFile(path_, *before_)) {
        printText(err_,
                  before_->existed ? "vyxctl: %s is as it was before\n"
                                   : "vyxctl: %s did not exist before, and is removed again\n",
                  path_.c_str());
    } else {
        printText(err_, "vyxctl: %s could not be put back as it was\n", path_.c_str());
    }
}

} // namespace vyx::ctl
