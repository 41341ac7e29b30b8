// Settings and the properties file: the one process-wide `ServiceSettings`
// record, where the properties file lies (`derivePropFilePath`), reading it
// into the settings and writing the settings back in normalised form.
#pragma once

#include "function_ref.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyx {

// A to Z made a to z, as Windows folds names; every other character stays
// (bytes past ASCII too: the ANSI code page's letters are not folded).
std::string lowerCase(std::string text);

inline constexpr std::size_t kDebugFileNameSize = 1000; // 999 characters and the terminating zero
inline constexpr std::size_t kPropLineMax = 511;        // longest line read, in characters

struct ServiceSettings {
    // Learned timings: written by the worker and stop threads while others
    // read them, so they are read and written whole.
    std::atomic<std::int32_t> starttime{30};
    std::atomic<std::int32_t> maxtimeout{100};
    std::int32_t incrementval = 10;
    std::string SERVICE_NAME{"vyxService"};
    std::string startfullPath;
    std::string stopfullPath;
    std::string killProcessCmd;
    std::string SERVERNAME;
    char debugFileName[kDebugFileNameSize] = {};
    bool debugEnabled = false;
    std::vector<std::string> presentKeys;
    std::int32_t presentKeyCount = 0;
    std::string propFilePath;
};

// Lives until the process ends and is never destroyed: threads that the end
// of the process leaves running (WorkerThread inside startVYX) still read it
// while the C++ runtime destroys static objects.
extern ServiceSettings& settings;

// Puts every field back to its process-start value (tests run many lives in one process).
void resetSettings();

// Sets settings.propFilePath from the path the program was started under:
// "VYXService.exe" in it replaced by "VYXService.dat"; without that name,
// "VYXService.dat" in the folder of the program's own file.
void derivePropFilePath(const char* startedPath);
// How the bytes of a properties file read. Only 8-bit text gives settings (a
// UTF-8 byte-order mark at its start is skipped); a file in UTF-16 or with
// NUL bytes in it gives none and is left as it is. A run of NUL bytes that
// lasts to the end of the file (what a write cut short by a crash leaves) is
// no part of the text: the file reads as the text before it.
enum class PropertiesEncoding { text, utf8Bom, utf16le, utf16be, nulBytes };

// One line of the properties file as reading sees it.
struct PropertyLine {
    int number = 0;        // counted from 1
    std::string text;      // what is read of it: at most kPropLineMax characters, without its line end
    bool overlong = false; // it held more than kPropLineMax characters; the rest was skipped
    bool applies = false;  // it yields a key and a value, which setProperty is given
    std::string key;       // as split: nothing trimmed, the case kept
    std::string value;     // up to the next "=" after it, or the end of the line
    bool valueCut = false; // text behind the "=" that ends the value is ignored
};

struct PropertiesScan {
    PropertiesEncoding encoding = PropertiesEncoding::text;
    int nulLine = 0;              // the first line that holds a NUL byte with text after it, 0 when none does
    int trailingNulLine = 0;      // the line in which a run of NUL bytes to the end begins, 0 when none
    std::size_t trailingNuls = 0; // the bytes of that run
};

// Reads an open properties file to its end, line by line as the service
// splits it, and hands every line to `each`, in order.
PropertiesScan scanProperties(std::FILE* file, FunctionRef<void(const PropertyLine&)> each);
// Whether a scan's file gives settings.
bool isEightBitText(PropertiesEncoding encoding);
// The nine recognised keys, lower case.
std::span<const std::string_view> propertyKeys();
// Whether `key`, in any case of A to Z, is one of them.
bool isPropertyKey(std::string_view key);
// A number key's value as the service reads it: strtol's decimal rules,
// clamped to 32 bits.
std::int32_t propertyNumber(const std::string& value);

// readProperties: the file exists but is not 8-bit text.
inline constexpr std::int32_t kPropertiesNotText = 2;

// 0 when the file was read to its end, 1 when it cannot be opened for
// reading, kPropertiesNotText when it is not 8-bit text (no setting is taken).
std::int32_t readProperties();
// Applies one key and value taken from one line.
void setProperty(const std::string& key, const std::string& value);
// Reads another properties file into `to` as readProperties reads the
// service's own, touching nothing else; false when it gave no settings.
bool readPropertiesFrom(const std::string& path, ServiceSettings& to);
// Rewrites the file from what it holds now (read again: the administrator's
// changes since the service read it stay), with the learned `starttime` and
// `maxtimeout` in place of the values the file still holds as the service
// last read or wrote them; a file that is gone is written from the settings.
// Crash-safe (a temporary file beside it, then one replace step) or, when no
// temporary file can be made or the replace step fails, in place (written
// over line by line, then cut to its new length; a failed write puts the old
// bytes back). 0 once a file was opened for writing, whatever happened after;
// 1 when neither can be opened, and for a file with the read-only attribute:
// then the file stays as it was and only the Entering trace line is written.
// 1 also, with a trace line that says why, for a file that is now not 8-bit
// text or cannot be read (also when, opened to be written in place, its old
// bytes cannot be read): it stays as it is. A file gone when no temporary
// file can be made is made anew in place and gets the whole new text. A
// temporary file that could not be written whole is not put in place: the
// old file stays as it was.
std::int32_t writeProperties();
// Whether something exists at settings.propFilePath.
bool propFileExists();
// Whether the rewrites may replace the properties file: not after a read that
// failed although the file exists, nor after one of a file that is not 8-bit
// text. Its content is unknown then, and a rewrite would empty the service's
// only configuration.
bool propertiesRewritable();

} // namespace vyx
