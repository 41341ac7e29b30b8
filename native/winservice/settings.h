// Settings and the properties file: the one process-wide `ServiceSettings`
// record, where the properties file lies (`derivePropFilePath`), reading it
// into the settings and writing the settings back in normalised form.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyx {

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
// 0 when the file was read to its end, 1 when it cannot be opened for reading.
std::int32_t readProperties();
// Applies one key and value taken from one line.
void setProperty(const std::string& key, const std::string& value);
// Rewrites the file crash-safe (a temporary file beside it, then one replace
// step) or, when no temporary file can be made or the replace step fails,
// in place (emptied, then written line by line). 0 once a file was opened
// for writing, whatever happened after; 1 when neither can be opened, and
// for a file with the read-only attribute: then the file stays as it was and
// only the Entering trace line is written. A temporary file that could not be
// written whole is not put in place: the old file stays as it was.
std::int32_t writeProperties();
// Whether something exists at settings.propFilePath.
bool propFileExists();
// Whether the rewrites may replace the properties file: not after a read that
// failed although the file exists. Its content is unknown then, and a rewrite
// would empty the service's only configuration.
bool propertiesRewritable();

} // namespace vyx
