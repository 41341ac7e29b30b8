// The check of a service folder (see check.h).
#include "check.h"

#include "files.h"
#include "settings.h"

#include <algorithm>

namespace vyx::ctl {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::string inFolder(const std::string& folder, const char* name) {
    if (folder.empty()) {
        return name;
    }
    const char last = folder.back();
    const bool separated = last == '/' || (kSeparator == '\\' && (last == '\\' || last == ':'));
    return folder + (separated ? "" : std::string(1, kSeparator)) + name;
}

void add(CheckReport& report, int line, Severity severity, std::string text) {
    report.problems.push_back(Problem{line, severity, std::move(text)});
}

} // namespace

CheckReport checkFolder(const std::string& folder) {
    CheckReport report;
    resetSettings();
    derivePropFilePath(inFolder(folder, "VYXService.exe").c_str());
    if (!fileExists(inFolder(folder, "VYXService.exe"))) {
        add(report, 0, Severity::error, "VYXService.exe: not found in " + folder);
    }
    if (!propFileExists()) {
        add(report, 0, Severity::error, "VYXService.dat: not found in " + folder);
    }
    readProperties();
    report.serviceName = settings.SERVICE_NAME;
    report.summary.push_back("Service name  : " + settings.SERVICE_NAME);
    report.summary.push_back("Server name   : " + settings.SERVERNAME);
    report.summary.push_back("Start command : " + settings.startfullPath);
    report.summary.push_back("Stop command  : " + settings.stopfullPath);
    report.summary.push_back("Kill command  : " + settings.killProcessCmd);
    std::stable_sort(report.problems.begin(), report.problems.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    return report;
}

void checkRegistration(const Registration&, const std::string&, CheckReport&) {}

int exitStatus(const CheckReport& report) {
    int status = 0;
    for (const Problem& problem : report.problems) {
        status = std::max(status, problem.severity == Severity::error ? 2 : 1);
    }
    return status;
}

void printReport(const CheckReport& report, std::FILE* out) {
    for (const std::string& line : report.summary) {
        std::fprintf(out, "%s\n", line.c_str());
    }
    for (const Problem& problem : report.problems) {
        const char* kind = problem.severity == Severity::error ? "error" : "warning";
        if (problem.line > 0) {
            std::fprintf(out, "%s: line %d: %s\n", kind, problem.line, problem.text.c_str());
        } else {
            std::fprintf(out, "%s: %s\n", kind, problem.text.c_str());
        }
    }
}

} // namespace vyx::ctl
