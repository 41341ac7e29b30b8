// Settings and the properties file. The nine keys are one table: how a line's
// value is stored, how it is written back and how it is traced all follow
// from a key's entry. Every rewrite starts from the file as it is then (read
// again), so edits made while the service runs survive the stop: the learned
// timings replace only values the file still holds as the service last read
// or wrote them. The file is rewritten crash-safe where it can be: the whole
// new file is written to a temporary file beside it, which then replaces the
// old file in one step, so an interruption leaves the old file or the new
// one. Where no temporary file can be made (a folder the service may not
// create files in) or the replace step fails (another process holds the file
// open without delete sharing, as Java's FileInputStream does), the file is
// rewritten in place instead, so the learned values are still saved; a write
// that fails there leaves the whole old file (its bytes are written back).
#include "settings.h"

#include "files.h"
#include "lock.h"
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

// The values of the two learned keys as the file held them when the service
// last read or wrote it (known: the file had the key's line). A learned
// value replaces the file's value only while the file still holds this one;
// any other value is the administrator's. Guarded: the stop's rewrite and a
// late one may run on two threads.
struct HeldValue {
    bool known = false;
    std::int32_t value = 0;
};
struct HeldValues {
    HeldValue starttime, maxtimeout;
};
SRWLOCK heldLock = SRWLOCK_INIT; // needs no destruction: threads hold it until the process is gone
HeldValues& held = *new HeldValues;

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

bool isNumber(Field field) {
    return field == Field::starttime || field == Field::maxtimeout || field == Field::incrementval;
}

std::int32_t numberOf(const ServiceSettings& from, Field field) {
    switch (field) {
    case Field::starttime:
        return from.starttime.load();
    case Field::maxtimeout:
        return from.maxtimeout.load();
    default:
        return from.incrementval;
    }
}

const std::string& textOf(const ServiceSettings& from, Field field) {
    switch (field) {
    case Field::stopcmd:
        return from.stopfullPath;
    case Field::killcmd:
        return from.killProcessCmd;
    case Field::startcmd:
        return from.startfullPath;
    default:
        return from.SERVERNAME;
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

void setDebugFileName(ServiceSettings& to, std::string_view name) {
    formatText(to.debugFileName, kDebugFileNameSize, "%.*s", static_cast<int>(name.size()), name.data());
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
// dropped. False when the line ended at the end of the file. A run of NUL
// bytes that lasts to the end of the file (what a write cut short by a crash
// leaves) ends the text as the end of the file would: `trailing` then counts
// them. A NUL byte with anything after it sets `nul`.
bool readLine(ByteReader& in, PropertyLine& line, bool& nul, std::size_t& trailing) {
    for (;;) {
        const int c = in.get();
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
        std::size_t count = 1;
        if (c == '\0') {
            int next = in.get();
            for (; next == '\0'; next = in.get()) {
                ++count;
            }
            if (next == EOF) {
                trailing = count;
                return false;
            }
            in.unget(next);
            nul = true;
        }
        for (; count > 0; --count) {
            if (line.text.size() < kPropLineMax) {
                line.text.push_back(static_cast<char>(c));
            } else {
                line.overlong = true;
            }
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

// The entry of one listed key with the record's value, taken once so that
// the trace and the file show the same value.
Entry entryFor(const ServiceSettings& from, const Key& key) {
    const std::string prefix = std::string(key.name) + "=";
    if (isNumber(key.field)) {
        const std::int32_t value = numberOf(from, key.field);
        return {&key, value, std::string(), prefix + std::to_string(value)};
    }
    if (key.field == Field::debuglog || key.field == Field::debuglogKept) {
        // A debuglog name goes between quotes unless the quotes would make the
        // line longer than a line that is read, which would cut the name at the
        // next start; without them it reads back the same.
        const std::string name(from.debugFileName);
        const bool quoted = key.field == Field::debuglog && prefix.size() + name.size() + 2 <= kPropLineMax;
        return {&key, 0, name, prefix + (quoted ? "\"" + name + "\"" : name)};
    }
    const std::string& value = textOf(from, key.field);
    return {&key, 0, value, prefix + value};
}

// One entry for every listed key of the record, in order.
std::vector<Entry> entriesOf(const ServiceSettings& from) {
    std::vector<Entry> entries;
    for (const std::string& name : from.presentKeys) {
        if (const Key* key = findKey(name)) { // only applyProperty fills the list, with known keys
            entries.push_back(entryFor(from, *key));
        }
    }
    return entries;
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
bool writeLine(std::FILE* file, FileUse use, const Entry& entry) {
    return writeBytes(file, use, entry.line + kPropLineEnd);
}

void applyProperty(ServiceSettings& to, const std::string& keyText, const std::string& value) {
    const std::string name = lowerCase(keyText);
    const Key* key = findKey(name);
    if (key == nullptr) {
        return;
    }
    switch (key->field) {
    case Field::starttime:
        to.starttime = parseNumber(value);
        break;
    case Field::maxtimeout:
        to.maxtimeout = parseNumber(value);
        break;
    case Field::incrementval:
        to.incrementval = parseNumber(value);
        break;
    case Field::stopcmd:
        to.stopfullPath = value;
        break;
    case Field::killcmd:
        to.killProcessCmd = value;
        break;
    case Field::startcmd:
        to.startfullPath = value;
        break;
    case Field::servername:
        to.SERVERNAME = value;
        to.SERVICE_NAME = value + "Service";
        break;
    case Field::debuglog: {
        const std::size_t start = value.find_first_not_of('"');
        if (start == std::string::npos) {
            return; // nothing but quotes: no name, so the line changes nothing
        }
        const std::size_t end = std::min(value.find('"', start), value.size());
        setDebugFileName(to, std::string_view(value).substr(start, end - start));
        to.debugEnabled = true;
        break;
    }
    case Field::debuglogKept:
        setDebugFileName(to, value);
        break;
    }
    to.presentKeys.push_back(name);
    ++to.presentKeyCount;
}

// Reads an open properties file into `to`; nothing is applied before the
// whole file is known to be 8-bit text.
PropertiesEncoding readInto(std::FILE* file, ServiceSettings& to) {
    std::vector<std::pair<std::string, std::string>> found;
    const PropertiesScan scan = scanProperties(file, [&found](const PropertyLine& line) {
        if (line.applies) {
            found.emplace_back(line.key, line.value);
        }
    });
    if (isEightBitText(scan.encoding)) {
        for (const auto& [key, value] : found) {
            applyProperty(to, key, value);
        }
    }
    return scan.encoding;
}

bool lists(const ServiceSettings& from, std::string_view key) {
    return std::find(from.presentKeys.begin(), from.presentKeys.end(), key) != from.presentKeys.end();
}

// Notes the learned keys' values of a record that the file now holds.
void noteHeld(const ServiceSettings& from) {
    const LockHold guard(heldLock);
    held.starttime = {lists(from, "starttime"), from.starttime.load()};
    held.maxtimeout = {lists(from, "maxtimeout"), from.maxtimeout.load()};
}

// Gives the file's record the learned values where it still holds the
// values the service last read or wrote.
void takeLearned(ServiceSettings& file) {
    const LockHold guard(heldLock);
    if (held.starttime.known && file.starttime.load() == held.starttime.value) {
        file.starttime = settings.starttime.load();
    }
    if (held.maxtimeout.known && file.maxtimeout.load() == held.maxtimeout.value) {
        file.maxtimeout = settings.maxtimeout.load();
    }
}

enum class Replaced { yes, notWrittenWhole, no };

// The crash-safe rewrite: the whole file into `temporary`, pushed to the
// disk, then put in the place of `target` in one step. A temporary file not
// written whole (a full disk) is not put in place: the old file stays.
Replaced replaceWhole(const std::vector<Entry>& entries, std::FILE* file, const std::string& temporary,
                      const std::string& target) {
    bool complete = true;
    for (const Entry& entry : entries) {
        complete = complete && writeLine(file, FileUse::propertiesTemporary, entry);
    }
    complete = complete && syncFile(file);
    complete = std::fclose(file) == 0 && complete;
    if (complete && replaceFile(temporary, target)) {
        return Replaced::yes;
    }
    std::remove(temporary.c_str());
    return complete ? Replaced::no : Replaced::notWrittenWhole;
}

// The bytes an open file holds, read from where it stands to its end, and
// the stream put back at its start; false when they cannot be read.
bool readRest(std::FILE* file, std::string& bytes) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.append(buffer, n);
    }
    return std::ferror(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

// The rewrite in place, on a file opened for writing over its bytes, which
// are `old`: the new ones are written over them line by line, each line
// traced before it is written and flushed after it, and the file cut to the
// new length only once every line is in it. When a write, a flush or the cut
// fails, the old bytes are written back and the file cut to their length: it
// holds the whole old file again (the space was theirs). True when the file
// holds the new lines.
bool rewriteInPlace(const std::vector<Entry>& entries, std::FILE* file, const std::string& target,
                    const std::string& old) {
    constexpr FileUse use = FileUse::propertiesWrite;
    traceFormat("Updating prop file %s", target.c_str());
    bool whole = true;
    std::uint64_t length = 0;
    for (const Entry& entry : entries) {
        traceEntry(entry);
        whole = whole && writeLine(file, use, entry) && flushFile(file, use);
        length += entry.line.size() + std::char_traits<char>::length(kPropLineEnd);
    }
    whole = whole && cutFile(file, length);
    if (!whole) {
        std::clearerr(file);
        if (std::fseek(file, 0, SEEK_SET) == 0 && writeBytes(file, use, old) && flushFile(file, use)) {
            cutFile(file, old.size());
        }
    }
    return whole;
}

// A file the rewrite leaves as it is, and says why; gives writeProperties' result.
std::int32_t notRewritten(const std::string& target, const char* why) {
    traceFormat("Prop file %s %s; not rewritten", target.c_str(), why);
    traceExit("writeProperties");
    return 1;
}

} // namespace

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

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
    const LockHold guard(heldLock);
    held = HeldValues{};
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
        std::size_t trailing = 0;
        more = readLine(in, line, nul, trailing);
        if (trailing > 0) {
            scan.trailingNulLine = number;
            scan.trailingNuls = trailing;
        }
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
    const PropertiesEncoding encoding = readInto(file, settings);
    std::fclose(file);
    if (!isEightBitText(encoding)) {
        unreadableFile = true;
        return kPropertiesNotText;
    }
    noteHeld(settings);
    return 0;
}

void setProperty(const std::string& key, const std::string& value) {
    applyProperty(settings, key, value);
}

bool readPropertiesFrom(const std::string& path, ServiceSettings& to) {
    std::FILE* file = openFile(path.c_str(), FileUse::propertiesRead);
    if (file == nullptr) {
        return false;
    }
    const PropertiesEncoding encoding = readInto(file, to);
    std::fclose(file);
    return isEightBitText(encoding);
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
    // The file as it is now: what the administrator changed since the
    // service read it is kept. A file that is gone is written from what the
    // service read, as the service runs on it.
    ServiceSettings now;
    const ServiceSettings* from = &settings;
    if (std::FILE* file = openFile(target.c_str(), FileUse::propertiesRead)) {
        const PropertiesEncoding encoding = readInto(file, now);
        std::fclose(file);
        if (!isEightBitText(encoding)) {
            return notRewritten(target, "is not 8-bit text");
        }
        takeLearned(now);
        from = &now;
    } else if (fileExists(target)) {
        return notRewritten(target, "cannot be read");
    }
    const std::vector<Entry> entries = entriesOf(*from);

    // The temporary file's lines are traced once its fate is known: when
    // the replace step fails, the trace is that of the rewrite in place.
    const std::string temporary = temporarySibling(target);
    if (std::FILE* temporaryFile = openFile(temporary.c_str(), FileUse::propertiesTemporary)) {
        const Replaced replaced = replaceWhole(entries, temporaryFile, temporary, target);
        if (replaced != Replaced::no) {
            traceFormat("Updating prop file %s", target.c_str());
            for (const Entry& entry : entries) {
                traceEntry(entry);
            }
            if (replaced == Replaced::yes) {
                noteHeld(*from);
            }
            traceExit("writeProperties");
            return 0;
        }
    }
    std::FILE* file = openFile(target.c_str(), FileUse::propertiesWrite);
    if (file == nullptr) {
        return 1;
    }
    // Without the old bytes nothing is written: they could not be put back.
    // (A file made anew, as when it was deleted meanwhile, holds none.)
    std::string old;
    if (!readRest(file, old)) {
        std::fclose(file);
        return notRewritten(target, "cannot be read");
    }
    const bool whole = rewriteInPlace(entries, file, target, old);
    std::fclose(file);
    if (whole) {
        noteHeld(*from);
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
