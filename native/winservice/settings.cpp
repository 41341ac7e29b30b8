// Settings and the properties file. The nine keys are one table: how a line's
// value is stored, how it is written back and how it is traced all follow
// from a key's entry. The file is rewritten crash-safe: the whole new file is
// written to a temporary file beside it, which then replaces the old file in
// one step, so an interruption leaves the old file or the new one.
#include "settings.h"

#include "files.h"
#include "trace.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace vyx {

ServiceSettings& settings = *new ServiceSettings; // never destroyed (settings.h)

namespace {

// Set by a read that failed although the file exists (see propertiesRewritable).
bool unreadableFile = false;

enum class Field {
    starttime,
    maxtimeout,
    incrementval,
    stopcmd,
    killcmd,
    startcmd,
    servername,
    debuglog,
    debuglogKept
};

struct Key {
    const char* name;
    Field field;
    const char* traceMessage; // "%d" for the numbers, "%s" for the texts
};

constexpr Key kKeys[] = {
    {"starttime", Field::starttime, "starttime = %d"},
    {"maxtimeout", Field::maxtimeout, "maxtimeout = %d"},
    {"incrementval", Field::incrementval, "incrementval = %d"},
    {"stopcmd", Field::stopcmd, "stopfullPath = %s"},
    {"killcmd", Field::killcmd, "killProcessCmd = %s"},
    {"startcmd", Field::startcmd, "startfullPath = %s"},
    {"servername", Field::servername, "SERVERNAME = %s"},
    {"debuglog", Field::debuglog, "debugFileName = %s"},
    {"#debuglog", Field::debuglogKept, "debugFileName = %s"},
};

const Key* findKey(std::string_view name) {
    for (const Key& key : kKeys) {
        if (name == key.name) {
            return &key;
        }
    }
    return nullptr;
}

// A to Z become a to z; every other character stays.
std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool isNumber(Field field) {
    return field == Field::starttime || field == Field::maxtimeout || field == Field::incrementval;
}

std::int32_t numberOf(Field field) {
    switch (field) {
    case Field::starttime:
        return settings.starttime.load();
    case Field::maxtimeout:
        return settings.maxtimeout.load();
    default:
        return settings.incrementval;
    }
}

const std::string& textOf(Field field) {
    switch (field) {
    case Field::stopcmd:
        return settings.stopfullPath;
    case Field::killcmd:
        return settings.killProcessCmd;
    case Field::startcmd:
        return settings.startfullPath;
    default:
        return settings.SERVERNAME;
    }
}

// Decimal as the C library's strtol reads it, clamped to 32 bits on every
// platform (long is 64 bits on the host).
std::int32_t parseNumber(const std::string& value) {
    const long long n = std::strtoll(value.c_str(), nullptr, 10);
    if (n > INT32_MAX) {
        return INT32_MAX;
    }
    if (n < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(n);
}

void setDebugFileName(std::string_view name) {
    std::snprintf(settings.debugFileName, kDebugFileNameSize, "%.*s", static_cast<int>(name.size()),
                  name.data());
}

// Splits a line as the file format says: any "=" at its start is skipped,
// the key runs up to the next "=", the value from after that run of "=" up
// to the next "=" or the end. A line without both applies nothing.
void splitLine(PropertyLine& line) {
    const std::string_view text(line.text);
    const std::size_t keyStart = text.find_first_not_of('=');
    const std::size_t keyEnd = text.find('=', keyStart == std::string_view::npos ? text.size() : keyStart);
    if (keyEnd == std::string_view::npos) {
        return;
    }
    line.key = text.substr(keyStart, keyEnd - keyStart);
    const std::size_t valueStart = text.find_first_not_of('=', keyEnd);
    if (valueStart == std::string_view::npos) {
        return;
    }
    const std::size_t valueEnd = text.find('=', valueStart);
    line.value = text.substr(valueStart, valueEnd - valueStart);
    line.valueCut =
        valueEnd != std::string_view::npos && text.find_first_not_of('=', valueEnd) != std::string_view::npos;
    line.applies = true;
}

// The file's bytes, with room to put back what a look at its start took.
class ByteReader {
  public:
    explicit ByteReader(std::FILE* file) : file_(file) {}
    int get() {
        if (!putBack_.empty()) {
            const int c = putBack_.back();
            putBack_.pop_back();
            return c;
        }
        return std::getc(file_);
    }
    void unget(int c) {
        if (c != EOF) {
            putBack_.push_back(c);
        }
    }

  private:
    std::FILE* file_;
    std::vector<int> putBack_;
};

// Takes a byte-order mark from the start of the file and names the encoding
// it stands for; without one the bytes taken are put back.
PropertiesEncoding takeByteOrderMark(ByteReader& in) {
    const int first = in.get();
    const int second = first == 0xEF || first == 0xFF || first == 0xFE ? in.get() : EOF;
    if (first == 0xFF && second == 0xFE) {
        return PropertiesEncoding::utf16le;
    }
    if (first == 0xFE && second == 0xFF) {
        return PropertiesEncoding::utf16be;
    }
    const int third = first == 0xEF && second == 0xBB ? in.get() : EOF;
    if (third == 0xBF) {
        return PropertiesEncoding::utf8Bom;
    }
    in.unget(third);
    in.unget(second);
    in.unget(first);
    return PropertiesEncoding::text;
}

// Reads one line of at most kPropLineMax characters into `line`; the rest of a
// longer line is skipped. A carriage return directly before the line feed is
// dropped. False when the line ended at the end of the file.
bool readLine(ByteReader& in, PropertyLine& line, bool& nul) {
    for (;;) {
        int c = in.get();
        if (c == EOF) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        if (c == '\r') {
            const int next = in.get();
            if (next == '\n') {
                return true;
            }
            in.unget(next);
        }
        nul = nul || c == '\0';
        if (line.text.size() < kPropLineMax) {
            line.text.push_back(static_cast<char>(c));
        } else {
            line.overlong = true;
        }
    }
}

// Traces the key's message with its current value and gives its written line.
std::string traceAndFormat(const Key& key) {
    const std::string prefix = std::string(key.name) + "=";
    if (isNumber(key.field)) {
        const std::int32_t value = numberOf(key.field);
        traceFormat(key.traceMessage, static_cast<int>(value));
        return prefix + std::to_string(value);
    }
    if (key.field == Field::debuglog || key.field == Field::debuglogKept) {
        traceFormat(key.traceMessage, settings.debugFileName);
        // A debuglog name goes between quotes unless the quotes would make the
        // line longer than a line that is read, which would cut the name at the
        // next start; without them it reads back the same.
        const std::string name(settings.debugFileName);
        const bool quoted = key.field == Field::debuglog && prefix.size() + name.size() + 2 <= kPropLineMax;
        return prefix + (quoted ? "\"" + name + "\"" : name);
    }
    const std::string& value = textOf(key.field);
    traceFormat(key.traceMessage, value.c_str());
    return prefix + value;
}

} // namespace

void resetSettings() {
    settings.starttime = 30;
    settings.maxtimeout = 100;
    settings.incrementval = 10;
    settings.SERVICE_NAME = "vyxService";
    settings.startfullPath.clear();
    settings.stopfullPath.clear();
    settings.killProcessCmd.clear();
    settings.SERVERNAME.clear();
    settings.debugFileName[0] = '\0';
    settings.debugEnabled = false;
    settings.presentKeys.clear();
    settings.presentKeyCount = 0;
    settings.propFilePath.clear();
    unreadableFile = false;
}

void derivePropFilePath(const char* startedPath) {
    static constexpr std::string_view kProgram = "VYXService.exe";
    static constexpr std::string_view kProperties = "VYXService.dat";
    std::string path(startedPath == nullptr ? "" : startedPath);
    const std::size_t at = path.find(kProgram);
    if (at != std::string::npos) {
        path.replace(at, kProgram.size(), kProperties);
    } else {
        // Started under another name: the file of that name beside it.
#ifdef _WIN32
        const std::size_t folderEnd = path.find_last_of("\\/:");
#else
        const std::size_t folderEnd = path.find_last_of('/');
#endif
        path = (folderEnd == std::string::npos ? std::string() : path.substr(0, folderEnd + 1)) +
               std::string(kProperties);
    }
    settings.propFilePath = path;
}

PropertiesScan scanProperties(std::FILE* file, const std::function<void(const PropertyLine&)>& each) {
    ByteReader in(file);
    PropertiesScan scan;
    scan.encoding = takeByteOrderMark(in);
    if (scan.encoding == PropertiesEncoding::utf16le || scan.encoding == PropertiesEncoding::utf16be) {
        return scan; // its lines are not lines of 8-bit text
    }
    bool more = true;
    for (int number = 1; more; ++number) {
        PropertyLine line;
        line.number = number;
        bool nul = false;
        more = readLine(in, line, nul);
        if (nul && scan.nulLine == 0) {
            scan.nulLine = number;
            scan.encoding = PropertiesEncoding::nulBytes;
        }
        splitLine(line);
        each(line);
    }
    return scan;
}

bool isEightBitText(PropertiesEncoding encoding) {
    return encoding == PropertiesEncoding::text || encoding == PropertiesEncoding::utf8Bom;
}

const std::vector<std::string_view>& propertyKeys() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> all;
        for (const Key& key : kKeys) {
            all.emplace_back(key.name);
        }
        return all;
    }();
    return names;
}

bool isPropertyKey(std::string_view key) {
    return findKey(lowerCase(std::string(key))) != nullptr;
}

std::int32_t propertyNumber(const std::string& value) {
    return parseNumber(value);
}

std::int32_t readProperties() {
    std::FILE* file = openFile(settings.propFilePath.c_str(), FileUse::propertiesRead);
    unreadableFile = file == nullptr && propFileExists();
    if (file == nullptr) {
        return 1;
    }
    // Nothing is applied before the whole file is known to be 8-bit text.
    std::vector<std::pair<std::string, std::string>> found;
    const PropertiesScan scan = scanProperties(file, [&found](const PropertyLine& line) {
        if (line.applies) {
            found.emplace_back(line.key, line.value);
        }
    });
    std::fclose(file);
    if (!isEightBitText(scan.encoding)) {
        unreadableFile = true;
        return kPropertiesNotText;
    }
    for (const auto& [key, value] : found) {
        setProperty(key, value);
    }
    return 0;
}

void setProperty(const std::string& keyText, const std::string& value) {
    const std::string name = lowerCase(keyText);
    const Key* key = findKey(name);
    if (key == nullptr) {
        return;
    }
    switch (key->field) {
    case Field::starttime:
        settings.starttime = parseNumber(value);
        break;
    case Field::maxtimeout:
        settings.maxtimeout = parseNumber(value);
        break;
    case Field::incrementval:
        settings.incrementval = parseNumber(value);
        break;
    case Field::stopcmd:
        settings.stopfullPath = value;
        break;
    case Field::killcmd:
        settings.killProcessCmd = value;
        break;
    case Field::startcmd:
        settings.startfullPath = value;
        break;
    case Field::servername:
        settings.SERVERNAME = value;
        settings.SERVICE_NAME = value + "Service";
        break;
    case Field::debuglog: {
        const std::size_t start = value.find_first_not_of('"');
        if (start == std::string::npos) {
            return; // nothing but quotes: no name, so the line changes nothing
        }
        const std::size_t end = std::min(value.find('"', start), value.size());
        setDebugFileName(std::string_view(value).substr(start, end - start));
        settings.debugEnabled = true;
        break;
    }
    case Field::debuglogKept:
        setDebugFileName(value);
        break;
    }
    settings.presentKeys.push_back(name);
    ++settings.presentKeyCount;
}

std::int32_t writeProperties() {
    traceEnter("writeProperties");
    const std::string target = settings.propFilePath;
    const std::string temporary = temporarySibling(target);
    std::FILE* file = openFile(temporary.c_str(), FileUse::propertiesWrite);
    if (file == nullptr) {
        return 1;
    }
    traceFormat("Updating prop file %s", target.c_str());
    bool complete = true;
    for (const std::string& name : settings.presentKeys) {
        traceFormat("Updating %s", name.c_str());
        const Key* key = findKey(name);
        if (key == nullptr) {
            continue; // only setProperty fills the list, with known keys
        }
        const std::string line = traceAndFormat(*key);
        complete = std::fputs(line.c_str(), file) >= 0 && complete;
        complete = std::fputs(kPropLineEnd, file) >= 0 && complete;
        complete = std::fflush(file) == 0 && complete;
    }
    complete = syncFile(file) && complete;
    complete = std::fclose(file) == 0 && complete;
    if (!complete || !replaceFile(temporary, target)) {
        std::remove(temporary.c_str()); // the old file stays as it was
    }
    traceExit("writeProperties");
    return 0;
}

bool propFileExists() {
    return fileExists(settings.propFilePath);
}

bool propertiesRewritable() {
    return !unreadableFile;
}

} // namespace vyx
