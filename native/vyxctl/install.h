// The parts of `install` around the registration itself: the account the
// service will run as (and its password, typed at the console), what the
// account is given afterwards (the right to log on as a service, the folder
// rights it needs, as a command to run), and putting VYXService.dat back as
// it was when the install does not go through.
#pragma once

#include "account.h"
#include "password.h"
#include "servername.h"

#include <cstdio>
#include <optional>
#include <string>

namespace vyx::ctl {

// The account --account names for the service, its password read when it
// has one; nullopt (with the message printed) when the name or the read
// fails: then `exitCode` says why.
std::optional<Account> askAccount(const std::string& given, const std::string& service, Secret& password,
                                  int& exitCode, std::FILE* err);
// Once the service is registered: grants the logon right where the account
// needs it (a warning when that fails; the install stands), then prints the
// icacls lines that give the account what the service writes, or with
// `grant` gives it those rights itself, all or none. kDone, or kRefused
// when a grant could not be given (then none is, nor the logon right where
// the account did not hold it before, and the caller undoes the registration).
int settleAccount(const Account& account, const std::string& folder, const std::string& traceFile, bool grant,
                  std::FILE* out, std::FILE* err);

// Puts the properties file back as it was unless the install went through.
class FileGuard {
  public:
    FileGuard(std::string path, std::FILE* err) : path_(std::move(path)), err_(err) {}
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    ~FileGuard();
    // What the rewrite found, once the file has been rewritten.
    void rewritten(FileBefore before) { before_ = std::move(before); }
    void keep() { before_.reset(); }

  private:
    std::string path_;
    std::FILE* err_;
    std::optional<FileBefore> before_;
};

} // namespace vyx::ctl
