// Settings and the properties file. The nine keys are one table: how a line's
// value is stored, how it is written back and how it is traced all follow
// from a key's entry. The file is rewritten crash-safe where it can be: the
// whole new file is written to a temporary file beside it, which then
// replaces the old file in one step, so an interruption leaves the old file
// or the new one. Where no temporary file can be made (a folder the service
// may not create files in) or the replace step fails (another process holds
// the file open without delete sharing, as Java's FileInputStream does), the
// file is rewritten in place instead, so the learned values are still saved.
#include "settings.h"

#include "files.h"
#include "print.h"
#include "trace.h"

#include <algorithm>
#include <array>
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
    formatText(settings.debugFileName, kDebugFileNameSize, "%.*s", static_cast<int>(name.size()),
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

// One line of the rewrite: the key, its value as traced, and the line as written.
struct Entry {
    const Key* key;
    std::int32_t number;
    std::string text;
    std::string line;
};

// The entry of one listed key with the field's current value, taken once so
// that the trace and the file show the same value.
Entry entryFor(const Key& key) {
    const std::string prefix = std::string(key.name) + "=";
    if (isNumber(key.field)) {
        const std::int32_t value = numberOf(key.field);
        return {&key, value, std::string(), prefix + std::to_string(value)};
    }
    if (key.field == Field::debuglog || key.field == Field::debuglogKept) {
        // A debuglog name goes between quotes unless the quotes would make the
        // line longer than a line that is read, which would cut the name at the
        // next start; without them it reads back the same.
        const std::string name(settings.debugFileName);
        const bool quoted = key.field == Field::debuglog && prefix.size() + name.size() + 2 <= kPropLineMax;
        return {&key, 0, name, prefix + (quoted ? "\"" + name + "\"" : name)};
    }
    const std::string& value = textOf(key.field);
    return {&key, 0, value, prefix + value};
}

void traceEntry(const Entry& entry) {
    traceFormat("Updating %s", entry.key->name);
    if (isNumber(entry.key->field)) {
        traceFormat(entry.key->traceMessage, static_cast<int>(entry.number));
    } else {
        traceFormat(entry.key->traceMessage, entry.text.c_str());
    }
}

// Writes one line and its line end; false when a write failed.
bool writeLine(std::FILE* file, const Entry& entry) {
    const bool line = std::fputs(entry.line.c_str(), file) >= 0;
    return std::fputs(kPropLineEnd, file) >= 0 && line;
}

enum class Replaced { yes, notWrittenWhole, no };

// The crash-safe rewrite: the whole file into `temporary`, pushed to the
// disk, then put in the place of `target` in one step. A temporary file not
// written whole (a full disk) is not put in place: the old file stays.
Replaced replaceWhole(const std::vector<Entry>& entries, std::FILE* file, const std::string& temporary,
                      const std::string& target) {
    bool complete = true;
    for (const Entry& entry : entries) {
        complete = writeLine(file, entry) && complete;
    }
    complete = syncFile(file) && complete;
    complete = std::fclose(file) == 0 && complete;
    if (complete && replaceFile(temporary, target)) {
        return Replaced::yes;
    }
    std::remove(temporary.c_str());
    return complete ? Replaced::no : Replaced::notWrittenWhole;
}

// The rewrite in place: the file emptied and written line by line, each line
// traced before it is written and flushed after it, so a write that breaks
// off leaves the lines before it. Errors in writing are not examined.
void rewriteInPlace(const std::vector<Entry>& entries, std::FILE* file, const std::string& target) {
    traceFormat("Updating prop file %s", target.c_str());
    for (const Entry& entry : entries) {
        traceEntry(entry);
        writeLine(file, entry);
        std::fflush(file);
    }
    std::fclose(file);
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
        // Started under another name, or under a path the C runtime cut at
        // its first blank (a service registered with an unquoted path such as
        // C:\Program Files\vyx\VYXService.exe gets argv[0] C:\Program): the
        // file beside the program's own file as the system reports it, or
        // beside argv[0] when the system cannot tell.
        const std::string program = programFile();
        if (!program.empty()) {
            path = program;
        }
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

PropertiesScan scanProperties(std::FILE* file, FunctionRef<void(const PropertyLine&)> each) {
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

// Made when the program is built, so no first call has to make it under a lock.
constexpr auto kKeyNames = [] {
    std::array<std::string_view, std::size(kKeys)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = kKeys[i].name;
    }
    return names;
}();

std::span<const std::string_view> propertyKeys() {
    return kKeyNames;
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
    // A read-only file is not rewritten, as the open for writing fails on it
    // on Windows; checked here because ReplaceFile would replace it (Wine's
    // clears the attribute).
    if (isReadOnly(target)) {
        return 1;
    }
    std::vector<Entry> entries;
    for (const std::string& name : settings.presentKeys) {
        if (const Key* key = findKey(name)) { // only setProperty fills the list, with known keys
            entries.push_back(entryFor(*key));
        }
    }

    // The temporary file's lines are traced once its fate is known: when
    // the replace step fails, the trace is that of the rewrite in place.
    const std::string temporary = temporarySibling(target);
    if (std::FILE* temporaryFile = openFile(temporary.c_str(), FileUse::propertiesTemporary)) {
        if (replaceWhole(entries, temporaryFile, temporary, target) != Replaced::no) {
            traceFormat("Updating prop file %s", target.c_str());
            for (const Entry& entry : entries) {
                traceEntry(entry);
            }
            traceExit("writeProperties");
            return 0;
        }
    }
    std::FILE* file = openFile(target.c_str(), FileUse::propertiesWrite);
    if (file == nullptr) {
        return 1;
    }
    rewriteInPlace(entries, file, target);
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
