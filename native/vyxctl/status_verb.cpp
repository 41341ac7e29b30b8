// vyxctl status: the report, rendered in the form asked for, and its exit code.
#include "verbs.h"

#include "cli.h"
#include "files.h"
#include "manager.h"
#include "print.h"
#include "status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vyx::ctl {

namespace {

// Puts `text` at `path` as a whole: written and flushed to a file beside it,
// then renamed over it, so that a reader (the textfile collector) sees the
// old file or the new one, never half of one. False, said on `err`, when
// it could not be; then the old file is as it was.
bool writeWhole(const std::string& path, const std::string& text, std::FILE* err) {
    const std::string temporary = temporarySibling(path);
    std::FILE* file = openFile(temporary.c_str(), FileUse::propertiesTemporary);
    bool written = file != nullptr && writeBytes(file, FileUse::propertiesTemporary, text) && syncFile(file);
    if (file != nullptr) {
        written = std::fclose(file) == 0 && written;
    }
    std::string why = written ? "" : std::strerror(errno);
    if (written && replaceFile(temporary, path)) {
        return true;
    }
#ifdef _WIN32
    why = written ? errorText(GetLastError()) : why;
#else
    why = written ? std::strerror(errno) : why;
#endif
    printText(err, "vyxctl: cannot write %s: %s\n", path.c_str(), why.c_str());
    std::remove(temporary.c_str());
    return false;
}

} // namespace

int statusVerb(const std::string& folder, StatusForm form, const std::optional<std::string>& output,
               std::FILE* out, std::FILE* err) {
    const StatusReport report = statusReport(folder);
    if (form == StatusForm::text) {
        printStatusText(report, out, err);
        return report.exit;
    }
    const std::string text = form == StatusForm::json ? statusJson(report) : statusPrometheus(report);
    if (!output) {
        std::fwrite(text.data(), 1, text.size(), out);
        return report.exit;
    }
    return writeWhole(*output, text, err) ? report.exit : kErrors;
}

} // namespace vyx::ctl
