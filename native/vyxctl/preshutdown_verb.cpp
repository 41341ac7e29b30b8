// vyxctl's pre-shutdown time-out code (see preshutdown_verb.h).
#include "preshutdown_verb.h"

#include "advice.h"

#include "cli.h"
#include "folder.h"
#include "lookup.h"
#include "manager.h"
#include "preshutdown.h"
#include "print.h"
#include "settings.h"
#include "verbs.h"

namespace vyx::ctl {
namespace {

struct Registered {
    DWORD error = 0; // why it could not be read (ERROR_SERVICE_DOES_NOT_EXIST: no service)
    DWORD ms = 0;
    DWORD before = 0; // what it was before a raise
};

// Opens the service with `access` and reads its time-out; when `raiseTo` is
// not 0 and the value is lower, raises it (the result then holds the new value).
Registered readOrRaise(const std::string& name, DWORD access, DWORD raiseTo) {
    Registered r;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager == nullptr ? nullptr : OpenServiceA(manager, name.c_str(), access);
    if (service == nullptr) {
        r.error = GetLastError();
    } else {
        r.error = queryPreshutdownTimeout(service, r.ms);
        r.before = r.ms;
        if (r.error == 0 && raiseTo > r.ms) {
            r.error = setPreshutdownTimeout(service, raiseTo);
            r.ms = r.error == 0 ? raiseTo : r.ms;
        }
        CloseServiceHandle(service);
    }
    if (manager != nullptr) {
        CloseServiceHandle(manager);
    }
    return r;
}

std::string seconds(std::uint64_t ms) {
    char text[48];
    if (ms % 1000 == 0) {
        formatText(text, sizeof text, "%llu s", static_cast<unsigned long long>(ms / 1000));
    } else {
        formatText(text, sizeof text, "%llu.%llu s", static_cast<unsigned long long>(ms / 1000),
                   static_cast<unsigned long long>(ms % 1000 / 100));
    }
    return text;
}

// "10 s registered, the stop needs 35 s (maxtimeout 5 s + 30 s)"
std::string comparison(DWORD registered) {
    const std::int32_t maxtimeout = settings.maxtimeout.load();
    const bool capped = stopNeedsMs(maxtimeout) > kPreshutdownCapMs;
    char text[200];
    formatText(text, sizeof text, "%s registered, the stop needs %s (maxtimeout %d s + 30 s)%s%s%s",
               seconds(registered).c_str(), seconds(stopNeedsMs(maxtimeout)).c_str(),
               static_cast<int>(maxtimeout), capped ? ", of which at most " : "",
               capped ? seconds(kPreshutdownCapMs).c_str() : "", capped ? " are asked for" : "");
    return text;
}

std::string warningText(DWORD registered, const std::string& folder) {
    std::string text = "pre-shutdown time-out ";
    text += comparison(registered);
    text += ": the machine's shutdown may cut the stop; raise it with: ";
    text += preshutdownCommand(folder);
    return text;
}

} // namespace

std::string preshutdownCommand(const std::string& folder) {
    return ctlCommand("preshutdown", folder);
}

void installPreshutdown(const std::string& name, std::FILE* out) {
    const Registered r = readOrRaise(name, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG,
                                     preshutdownWantedMs(settings.maxtimeout));
    if (r.error != 0) {
        printText(out, "Pre-shutdown time-out of %s not set: %s\n", name.c_str(), errorText(r.error).c_str());
    } else if (r.before > preshutdownWantedMs(settings.maxtimeout)) {
        // A value of the system's or the administrator's that is higher than
        // what the stop asks for: kept, and said so, since it is not the one asked for.
        printText(out,
                  "Pre-shutdown time-out of %s: %s (kept: higher than the %s the stop asks for, "
                  "and never lowered)\n",
                  name.c_str(), seconds(r.ms).c_str(),
                  seconds(preshutdownWantedMs(settings.maxtimeout)).c_str());
    } else {
        printText(out, "Pre-shutdown time-out of %s: %s\n", name.c_str(), seconds(r.ms).c_str());
    }
}

PreshutdownFacts preshutdownFacts(const std::string& name, const std::string& folder) {
    const Registered r = readOrRaise(name, SERVICE_QUERY_CONFIG, 0);
    PreshutdownFacts f;
    f.error = r.error;
    f.registeredMs = r.ms;
    f.neededMs = stopNeedsMs(settings.maxtimeout.load());
    f.wantedMs = preshutdownWantedMs(settings.maxtimeout.load());
    if (r.error == 0) {
        f.comparison = comparison(r.ms);
        f.fix = r.ms < f.wantedMs ? preshutdownCommand(folder) : "";
    }
    return f;
}

void checkPreshutdown(const std::string& name, const std::string& folder, CheckReport& report) {
    const Registered r = readOrRaise(name, SERVICE_QUERY_CONFIG, 0);
    if (r.error == 0 && r.ms < preshutdownWantedMs(settings.maxtimeout)) {
        report.problems.insert(report.problems.begin(),
                               Problem{0, Severity::warning, warningText(r.ms, folder)});
    }
}

int preshutdownVerb(const std::string& folder, std::FILE* out, std::FILE* err) {
    readFolderSettings(folder);
    const std::string name = settings.SERVICE_NAME;
    const std::string exe = fileIn(folder, "VYXService.exe");
    if (const int refused = refuseUnlessOwn(folder, name, exe, err)) {
        return refused;
    }
    const DWORD wanted = preshutdownWantedMs(settings.maxtimeout);
    const Registered before = readOrRaise(name, SERVICE_QUERY_CONFIG, 0);
    const Registered after =
        before.error != 0 ? before : readOrRaise(name, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG, wanted);
    if (after.error == ERROR_SERVICE_DOES_NOT_EXIST) {
        printText(err, "vyxctl: no service named %s is installed\n", name.c_str());
        return kNoService;
    }
    if (after.error != 0) {
        printText(err, "vyxctl: cannot raise the pre-shutdown time-out of %s: %s\n", name.c_str(),
                  errorText(after.error).c_str());
        return kRefused;
    }
    if (after.ms == before.ms) {
        printText(out, "Pre-shutdown time-out of %s: %s (unchanged: never lowered)\n", name.c_str(),
                  seconds(after.ms).c_str());
    } else {
        printText(out, "Pre-shutdown time-out of %s: %s (was %s)\n", name.c_str(), seconds(after.ms).c_str(),
                  seconds(before.ms).c_str());
    }
    return kDone;
}

} // namespace vyx::ctl
