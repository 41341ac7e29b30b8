// vyxctl check: the folder's settings and every problem of the file and the
// registration, in text or JSON (the check itself is check.cpp's).
#include "verbs.h"

#include "check.h"
#include "lookup.h"
#include "manager.h"
#include "preshutdown_verb.h"

namespace vyx::ctl {

CheckReport checkWithRegistration(const std::string& folder) {
    CheckReport report = checkFolder(folder);
    checkSharedTrace(report);
    checkRegistration(queryRegistration(report.serviceName), folder, report);
    checkPreshutdown(report.serviceName, folder, report);
    completeProblems(report);
    return report;
}

int checkVerb(const std::string& folder, bool json, std::FILE* out) {
    const CheckReport report = checkWithRegistration(folder);
    if (json) {
        printReportJson(report, out);
    } else {
        printReport(report, out);
    }
    return exitStatus(report);
}

} // namespace vyx::ctl
