// The check of a service folder: what it reports for a folder, line by line,
// and the exit status that follows.
#include "check.h"
#include "support.h"

namespace {

using vyx::ctl::Severity;
using vyxtest::writeFile;

class CheckTest : public vyxtest::WrapperTest {};

TEST_F(CheckTest, EmptyFolderMissesBothFiles) {
    const vyx::ctl::CheckReport report = vyx::ctl::checkFolder(path(""));
    ASSERT_EQ(report.problems.size(), 2u);
    EXPECT_EQ(report.problems[0].severity, Severity::error);
    EXPECT_EQ(report.serviceName, "vyxService");
    EXPECT_EQ(vyx::ctl::exitStatus(report), 2);
}

TEST_F(CheckTest, ServiceNameFollowsServername) {
    writeFile(path("VYXService.exe"), "");
    writeFile(path("VYXService.dat"), "servername=app1\n");
    const vyx::ctl::CheckReport report = vyx::ctl::checkFolder(path(""));
    EXPECT_EQ(report.serviceName, "app1Service");
}

} // namespace
