// The administrator's check of a service folder: reads VYXService.dat with
// the service's own settings code, says which settings the service will use,
// and lists every problem the file, the programs its commands name and the
// service's registration hold, each with the line it is on.
#pragma once

#include "settings.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vyx::ctl {

enum class Severity { warning, error };

// One problem; line 0 when it is not about one line of the file.
struct Problem {
    int line;
    Severity severity;
    std::string text;
};

// What the service manager knows about the service (filled by the service
// manager code of vyxctl; the check only judges it).
struct Registration {
    bool managerReachable = false;
    bool exists = false;
    std::string binaryPath;
};

struct CheckReport {
    std::string serviceName;          // servername + "Service", or "vyxService"
    std::vector<std::string> summary; // the settings the service will use, one line each, ready to print
    std::vector<Problem> problems;    // in line order, whole-file problems first
};

// Reads FOLDER's VYXService.dat with the service's own settings code and judges it.
CheckReport checkFolder(const std::string& folder);
// Adds the problems of the registration (no service of that name, another
// binary path, a path with blanks that is not quoted).
void checkRegistration(const Registration& reg, const std::string& folder, CheckReport& report);
// What is wrong with a properties file that is not 8-bit text, and what the
// service does with it.
std::string notTextProblem(const PropertiesScan& scan);
// 0 without problems, 1 with warnings only, 2 with any error.
int exitStatus(const CheckReport& report);
// The summary, then one line per problem.
void printReport(const CheckReport& report, std::FILE* out);

} // namespace vyx::ctl
