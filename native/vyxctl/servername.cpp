// The servername line of the properties file (see servername.h).
#include "servername.h"

#include "advice.h"

#include "files.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace vyx::ctl {
namespace {

constexpr std::size_t kServiceNameMax = 256;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Where the value of a `key` line begins (after its "="), as the service's
// reader splits the line: the key runs from the first character that is not
// "=" to the next "=". npos when the line is no such line.
std::size_t keyValueAt(const std::string& line, const std::string& key) {
    const std::string text(line.c_str()); // the reader stops at a NUL byte
    const std::size_t keyStart = text.find_first_not_of('=');
    if (keyStart == std::string::npos) {
        return std::string::npos;
    }
    const std::size_t keyEnd = text.find('=', keyStart);
    if (keyEnd == std::string::npos || keyEnd - keyStart != key.size()) {
        return std::string::npos;
    }
    for (std::size_t i = keyStart; i < keyEnd; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != key[i - keyStart]) {
            return std::string::npos;
        }
    }
    return keyEnd + 1;
}

bool readAll(const std::string& path, std::string& bytes, bool& exists) {
    exists = fileExists(path);
    if (!exists) {
        return true;
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) {
        bytes.append(buf, n);
    }
    const bool ok = std::ferror(in) == 0;
    std::fclose(in);
    return ok;
}

bool writeReplacing(const std::string& path, const std::string& bytes) {
    const std::string temporary = temporarySibling(path);
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = std::fflush(out) == 0 && ok;
    ok = syncFile(out) && ok;
    ok = std::fclose(out) == 0 && ok;
    if (!ok || !replaceFile(temporary, path)) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

bool validServerName(const std::string& name) {
    return name.size() + std::strlen("Service") <= kServiceNameMax &&
           name.find_first_of(std::string("=\r\n/\\", 5) + '\0') == std::string::npos &&
           !actedOnInQuotes(name);
}

bool validKeyValue(const std::string& value) {
    return !value.empty() && value.find_first_of(std::string("=\r\n", 3) + '\0') == std::string::npos;
}

bool setServerName(const std::string& path, const std::string& name, FileBefore& before) {
    return setKeyLine(path, "servername", name, before);
}

bool setKeyLine(const std::string& path, const std::string& key, const std::string& value,
                FileBefore& before) {
    before = FileBefore{};
    if (!readAll(path, before.bytes, before.existed)) {
        return false;
    }
    // The service skips a UTF-8 mark at the file's start: it stays there, before every line.
    const bool marked = std::string_view(before.bytes).starts_with(kUtf8Mark);
    const std::string bytes = before.bytes.substr(marked ? kUtf8Mark.size() : 0);
    std::string result;
    bool replaced = false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        end = end == std::string::npos ? bytes.size() : end + 1;
        std::string line = bytes.substr(at, end - at);
        // The line without its end, as the reader sees it: LF, or CR LF.
        std::size_t textEnd = line.size();
        if (textEnd > 0 && line[textEnd - 1] == '\n') {
            --textEnd;
            if (textEnd > 0 && line[textEnd - 1] == '\r') {
                --textEnd;
            }
        }
        const std::string text = line.substr(0, textEnd);
        const std::size_t valueAt = keyValueAt(text, key);
        if (valueAt != std::string::npos) {
            line = line.substr(0, valueAt) + value + line.substr(textEnd);
            replaced = true;
        } else if (key == "debuglog" && keyValueAt(text, "#debuglog") != std::string::npos) {
            // "#debuglog" names the trace file with tracing off; a given trace file turns it on.
            line = key + "=" + value + line.substr(textEnd);
            replaced = true;
        }
        result += line;
        at = end;
    }
    if (!replaced) {
        // The new first line ends as the file's lines do; CR LF as the service writes them.
        const std::size_t lf = bytes.find('\n');
        const bool bareLf = lf != std::string::npos && (lf == 0 || bytes[lf - 1] != '\r');
        result = key + "=" + value + (bareLf ? "\n" : "\r\n") + bytes;
    }
    return writeReplacing(path, (marked ? std::string(kUtf8Mark) : std::string()) + result);
}

bool restoreFile(const std::string& path, const FileBefore& before) {
    if (!before.existed) {
        return std::remove(path.c_str()) == 0 || !fileExists(path);
    }
    return writeReplacing(path, before.bytes);
}

} // namespace vyx::ctl
