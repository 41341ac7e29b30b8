// vyxctl remove: stops the service, showing each state it goes through,
// within maxtimeout and the stop's margin, then deletes it and its
// event-log source.
#include "verbs.h"

#include "cli.h"
#include "lookup.h"
#include "manager.h"
#include "preshutdown.h"
#include "print.h"
#include "settings.h"
#include "status.h"
#include "trace_reader.h"
#include "folder.h"

#include <cstdint>
#include <string>

namespace vyx::ctl {

int removeVerb(const std::string& folder, std::FILE* out, std::FILE* err) {
    const Target target = findTarget(folder, out, err);
    if (target.exit != 0) {
        return target.exit;
    }
    const std::string name = target.located.name;
    if (target.another) {
        return refuseAnother(folder, name, target.located.binaryPath, target.exe, err);
    }
    printText(out, "Service %s, found %s\n", name.c_str(),
              howFound(target.located, target.fileName, target.exe).c_str());
    const std::uint64_t bound = stopNeedsMs(settings.maxtimeout.load());
    bool announced = false;
    DWORD settleHint = 0;
    DWORD lastState = 0;
    StopWatch watch;
    watch.changed = [&](DWORD state) {
        lastState = state;
        if (!announced) {
            printText(out, "Stopping %s (waiting at most %llu seconds)\n", name.c_str(),
                      static_cast<unsigned long long>(bound / 1000));
            announced = true;
        }
        printText(out, "  %s\n", stateName(state));
        std::fflush(out);
    };
    watch.settling = [&](DWORD waitHint) {
        settleHint = waitHint;
        printText(out,
                  "  %s takes no stop before its start has settled: waiting for it, as long as it moves on "
                  "within %s seconds each time\n",
                  name.c_str(), secondsToTenth(waitHint).c_str());
        std::fflush(out);
    };
    watch.processGone = [&](DWORD processId, DWORD error) {
        printText(out,
                  "  %s's process (id %lu) is gone, though the service manager still says %s (the stop "
                  "could not be sent: %s); its registration can still be removed\n",
                  name.c_str(), static_cast<unsigned long>(processId), stateName(lastState),
                  errorText(error).c_str());
        std::fflush(out);
    };
    const DWORD stopped = stopService(name, bound, watch);
    if (stopped == ERROR_SERVICE_REQUEST_TIMEOUT) {
        printText(err, "vyxctl: %s did not stop within %llu seconds; it is left installed\n", name.c_str(),
                  static_cast<unsigned long long>(bound / 1000));
        return kNotStopped;
    }
    if (stopped == ERROR_SERVICE_START_HANG) {
        printText(err,
                  "vyxctl: %s's start did not settle: it did not move on within %s seconds; it is left "
                  "installed\n",
                  name.c_str(), secondsToTenth(settleHint).c_str());
        return kNotStopped;
    }
    if (stopped != 0 && stopped != ERROR_PROCESS_ABORTED) {
        return refusal(stopped, name, "cannot stop " + name, err);
    }
    // Marked for deletion already, or gone once stopped because it was: it
    // goes when the last program holding it lets it go.
    const DWORD deleted = deleteService(name);
    if (deleted == ERROR_SERVICE_MARKED_FOR_DELETE) {
        printText(out, "%s was marked for deletion already: it goes when no program holds it open\n",
                  name.c_str());
    } else if (deleted != 0 && deleted != ERROR_SERVICE_DOES_NOT_EXIST) {
        return refusal(deleted, name, "cannot delete " + name, err);
    }
    if (const DWORD error = removeEventSource(name)) {
        return refusal(error, name, "deleted " + name + ", but not its event-log source", err);
    }
    if (announced && stopped == 0) {
        // How the stop it waited for ended, as status tells it: cut short at
        // maxtimeout (the server killed) is not a stop that went well.
        readFolderSettings(folder); // the stop's rewrite, with the maxtimeout it raised
        const RunReport run = readRun(0, {name, settings.SERVICE_NAME},
                                      settings.debugEnabled ? settings.debugFileName : nullptr,
                                      lastWritten(settings.propFilePath.c_str()));
        printLastStop(run, settings.debugEnabled, false, out);
    }
    printText(out, "Removed %s and its event-log source; %s and the trace file are left as they are\n",
              name.c_str(), settings.propFilePath.c_str());
    return kDone;
}

} // namespace vyx::ctl
