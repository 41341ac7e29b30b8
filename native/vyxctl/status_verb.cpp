// vyxctl status: the report, rendered in the form asked for, and its exit code.
#include "verbs.h"

#include "status.h"

namespace vyx::ctl {

int statusVerb(const std::string& folder, bool json, std::FILE* out, std::FILE* err) {
    const StatusReport report = statusReport(folder);
    if (json) {
        printStatusJson(report, out);
    } else {
        printStatusText(report, out, err);
    }
    return report.exit;
}

} // namespace vyx::ctl
