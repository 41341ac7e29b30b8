// The administrator's check of a service folder: reads VYXService.dat with
// the service's own settings code, says which settings the service will use,
// and lists every problem the file, the programs its commands name, the
// rights on what the service trusts and the service's registration hold,
// each with the line it is on.
#pragma once

#include "settings.h"

#include <cstdint>
#include <cstdio>
#include <map>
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
    // The key it is about, and the runnable command or line that mends it;
    // empty when there is none (completeProblems fills them in from the
    // line and the text where the judge did not).
    std::string key = {};
    std::string fix = {};
};

// One setting the service will use, for the JSON form: a number, or a text.
struct CheckProperty {
    std::string key;
    std::string text;
    bool isNumber = false;
    std::int64_t number = 0;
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
    std::string folder;
    std::string serviceName;               // servername + "Service", or "vyxService"
    std::vector<CheckProperty> properties; // what `summary` says, one value each
    std::vector<std::string> summary;      // the settings the service will use, one line each, ready to print
    std::vector<Problem> problems;         // in line order, whole-file problems first
    std::map<int, std::string> lineKeys;   // each line's key, as the service reads it
    std::string traceFile;                 // with tracing on: the trace file as written, and its line
    int traceLine = 0;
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
// Fills in each problem's key and fix where the judge left them empty: the
// key of its line or the key its text begins with, and the command or line
// its text gives after "fix: ", "raise it with: ", "write instead: ", ...
void completeProblems(CheckReport& report);
// The summary, then one line per problem.
void printReport(const CheckReport& report, std::FILE* out);
// The same facts as one JSON object.
void printReportJson(const CheckReport& report, std::FILE* out);

} // namespace vyx::ctl
