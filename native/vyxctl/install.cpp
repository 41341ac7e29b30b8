// install's account and file handling (see install.h).
#include "install.h"

#include "check_paths.h"
#include "cli.h"
#include "manager.h"
#include "print.h"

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

void settleAccount(const Account& account, const std::string& folder, const std::string& traceFile,
                   std::FILE* out, std::FILE* err) {
    if (needsLogonRight(account.kind)) {
        if (const DWORD error = grantServiceLogon(account.name)) {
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
        return;
    }
    const AccountRights rights = accountRights(account, folder, traceFile);
    printText(out, "%s writes VYXService.dat%s; give it the rights with:\n", account.name.c_str(),
              traceFile.empty() || !rights.traceRefusal.empty() ? "" : " and the trace file");
    for (const std::string& grant : rights.grants) {
        printText(out, "  %s\n", grant.c_str());
    }
    printText(out, "(nothing on the folder, whose programs administrators run: the service then rewrites "
                   "VYXService.dat in place)\n");
    if (!rights.traceRefusal.empty()) {
        printText(err,
                  "vyxctl: warning: the trace file %s %s: the account is given no rights there, so the "
                  "service writes no trace; set debuglog to a file in a folder of its own, outside the "
                  "service's folder, and give the account Modify on it and all it holds (icacls's /grant "
                  "%s)\n",
                  traceFile.c_str(), rights.traceRefusal.c_str(), rights.traceGrant.c_str());
    }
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
