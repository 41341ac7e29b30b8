// The administrator's check of a service folder: reads VYXService.dat with
// the service's own settings code, says which settings the service will use,
// and lists every problem the file, the programs its commands name, the
// rights on what the service trusts and the service's registration hold,
// each with the line it is on.
#pragma once

#include "settings.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vyx::ctl {

// A note changes nothing the service does and leaves the exit status 0.
enum class Severity { note, warning, error };

// One problem; line 0 when it is not about one line of the file.
struct Problem {
    int line;
    Severity severity;
    std::string text;
    // For a warning about an account's rights: the account, so that the
    // service's own account can be told apart once it is known.
    std::string granteeSid = {};
    std::string granteeName = {};
    // The text once the account proves the service's own; empty: then no
    // problem (it holds no more than the service writes).
    std::string asServiceAccount = {};
};

// What the service manager knows about the service (filled by the service
// manager code of vyxctl; the check only judges it).
struct Registration {
    bool managerReachable = false;
    bool exists = false;
    std::string binaryPath;
    std::string account; // the account it runs as; empty or LocalSystem: LocalSystem
};

struct CheckReport {
    std::string serviceName;          // servername + "Service", or "vyxService"
    std::vector<std::string> summary; // the settings the service will use, one line each, ready to print
    std::vector<Problem> problems;    // in line order, whole-file problems first
};

// Reads FOLDER's VYXService.dat with the service's own settings code and
// judges it, and who may change the files the service trusts; `account` is
// the service's account (empty: LocalSystem), whose own rights are no problem.
CheckReport checkFolder(const std::string& folder, const std::string& account = "");
// Adds the problems of the registration (no service of that name, another
// binary path, a path with blanks that is not quoted), and judges again the
// rights warnings about the account it is registered to run as.
void checkRegistration(const Registration& reg, const std::string& folder, CheckReport& report);
// What is wrong with a properties file that is not 8-bit text, and what the
// service does with it.
std::string notTextProblem(const PropertiesScan& scan);
// 0 without problems (notes aside), 1 with warnings only, 2 with any error.
int exitStatus(const CheckReport& report);
// The summary, then one line per problem.
void printReport(const CheckReport& report, std::FILE* out);

} // namespace vyx::ctl
