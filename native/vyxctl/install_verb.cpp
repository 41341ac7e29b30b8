// vyxctl install: the command's whole course, from the lines --servername
// and --set write through the check to the registration and what follows
// it; the account and putting the file back are install.cpp's.
#include "verbs.h"

#include "advice.h"
#include "check.h"
#include "cli.h"
#include "folder.h"
#include "install.h"
#include "lookup.h"
#include "manager.h"
#include "preshutdown_verb.h"
#include "print.h"
#include "servername.h"
#include "settable_keys.h"
#include "settings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyx::ctl {
namespace {

// The texts of a report's errors, without their line numbers: a line that
// --set writes moves none of the others, but the texts are what is compared.
std::vector<std::string> errorTexts(const CheckReport& report) {
    std::vector<std::string> texts;
    for (const Problem& p : report.problems) {
        if (p.severity == Severity::error) {
            texts.push_back(p.text);
        }
    }
    return texts;
}

// Writes each line into the file at `dat`; the guard gets what the file held
// before the first, to put it back. False (said on `err`) when one failed.
bool writeLines(const std::string& dat, const std::vector<std::pair<std::string, std::string>>& lines,
                FileGuard& guard, std::FILE* out, std::FILE* err) {
    bool first = true;
    for (const auto& [key, value] : lines) {
        FileBefore before;
        // Each rewrite replaces the file in one step: one that fails changed nothing.
        if (!setKeyLine(dat, key, value, before)) {
            printText(err, "vyxctl: cannot write %s\n", dat.c_str());
            return false;
        }
        if (first) {
            guard.rewritten(std::move(before));
            first = false;
        }
        printText(out, "%s: %s=%s\n", dat.c_str(), key.c_str(), value.c_str());
    }
    return true;
}

std::optional<StartType> startTypeNamed(const std::string& name) {
    if (name == "auto") {
        return StartType::automatic;
    }
    if (name == "delayed") {
        return StartType::delayed;
    }
    if (name == "demand") {
        return StartType::demand;
    }
    return std::nullopt;
}

// The lines install writes, key and value, from --servername and --set;
// false (with the message printed) when one is not a line the service reads
// back whole as that key.
bool linesToWrite(const InstallOptions& o, std::vector<std::pair<std::string, std::string>>& lines,
                  std::FILE* err) {
    if (o.servername) {
        lines.emplace_back("servername", *o.servername);
    }
    for (const std::string& given : o.sets) {
        const std::size_t eq = given.find('=');
        const std::string key = lowerCase(given.substr(0, eq));
        if (eq == std::string::npos ||
            std::find(std::begin(kSettableKeys), std::end(kSettableKeys), key) == std::end(kSettableKeys)) {
            printText(err, "vyxctl: --set %s: KEY=VALUE with one of the keys %s\n", given.c_str(),
                      settableKeysText().c_str());
            return false;
        }
        const std::string value = given.substr(eq + 1);
        if (!validKeyValue(value)) {
            printText(err, "vyxctl: --set %s: a value is not empty and holds no \"=\" or line end\n",
                      key.c_str());
            return false;
        }
        lines.emplace_back(key, value);
    }
    for (const auto& [key, value] : lines) {
        if (key == "servername" && !validServerName(value)) {
            printText(
                err,
                "vyxctl: servername %s: a server name holds no \"=\", line end, \\, /, \", %% or ! (cmd "
                "acts on the last three inside quotes), and at most "
                "249 characters\n",
                value.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int installVerb(const std::string& folder, const InstallOptions& o, std::FILE* out, std::FILE* err) {
    const std::optional<StartType> start = startTypeNamed(o.start.value_or("auto"));
    if (!start) {
        printText(err, "vyxctl: --start takes auto, delayed or demand, not %s\n", o.start->c_str());
        return kUsage;
    }
    std::vector<std::pair<std::string, std::string>> lines;
    if (!linesToWrite(o, lines, err)) {
        return kUsage;
    }
    const std::string dat = fileIn(folder, "VYXService.dat");
    const std::string exe = fileIn(folder, "VYXService.exe");
    // The name the service will have: the file's, or the one --servername sets.
    readFolderSettings(folder);
    for (const auto& [key, value] : lines) {
        if (key == "servername" && value.empty()) {
            // "servername=" gives no value, so the service reads no name from it: its default.
            const ServiceSettings defaults;
            settings.SERVERNAME = defaults.SERVERNAME;
            settings.SERVICE_NAME = defaults.SERVICE_NAME;
        } else if (key == "servername" || key == "debuglog") {
            setProperty(key, value);
        }
    }
    // A name in the file that cmd acts on inside quotes: the lines printed
    // for the service would do other than they say, --force or not.
    if (actedOnInQuotes(settings.SERVERNAME)) {
        printText(err,
                  "vyxctl: servername %s in %s holds \", %% or !, which cmd acts on even inside quotes: the "
                  "lines vyxctl prints for the service would do other than they say; nothing is installed; "
                  "give it a name without them with --servername NAME\n",
                  settings.SERVERNAME.c_str(), dat.c_str());
        return kUsage;
    }
    // Another program's service of that name, and one program under two
    // names: refused before a password is asked or anything changes.
    if (const int refused = refuseUnlessOwn(folder, settings.SERVICE_NAME, exe, err)) {
        return refused;
    }
    if (const int refused = refuseOtherName(folder, exe, settings.SERVICE_NAME, err)) {
        return refused;
    }
    if (const int refused =
            refuseSharedTrace(folder, settings.debugEnabled ? settings.debugFileName : "", err)) {
        return refused;
    }
    std::string registered;
    const bool kept =
        o.keep && registeredPath(settings.SERVICE_NAME, registered) == 0 && startsProgram(registered, exe);
    if (kept) {
        // An upgrade or repair: the registration is the administrator's, left
        // as it is; only the given lines change, and not past a check error.
        // The errors the file had before the lines were written refuse
        // nothing here: they were there with the registration, and the lines
        // are refused only for an error they bring.
        std::vector<std::string> hadErrors;
        if (!lines.empty()) {
            CheckReport before = checkFolder(folder);
            checkRegistration(queryRegistration(before.serviceName), folder, before);
            hadErrors = errorTexts(before);
        }
        FileGuard guard(dat, err);
        if (!lines.empty()) {
            if (!writeLines(dat, lines, guard, out, err)) {
                return kErrors;
            }
        }
        CheckReport report = checkFolder(folder);
        checkRegistration(queryRegistration(report.serviceName), folder, report);
        printReport(report, out);
        const std::vector<std::string> nowErrors = errorTexts(report);
        const bool newError = std::any_of(nowErrors.begin(), nowErrors.end(), [&](const std::string& e) {
            return std::find(hadErrors.begin(), hadErrors.end(), e) == hadErrors.end();
        });
        if (!lines.empty() && newError && !o.force) {
            printText(err, "vyxctl: not changed: the check found errors in the new lines\n");
            return kErrors;
        }
        guard.keep();
        printText(out,
                  "Kept the registration of %s as it is (account, start type, description, time-outs, "
                  "recovery)%s\n",
                  report.serviceName.c_str(),
                  o.account || o.start || o.description || o.grant
                      ? "; --account, --start, --description and --grant apply to a new "
                        "registration only"
                      : "");
        return kDone;
    }
    // The account (and its password) first, before anything changes: a typist
    // may end vyxctl at the prompt with Ctrl+C. Its virtual account is named
    // after the service the file will name.
    Secret password;
    Account account;
    if (o.account) {
        int refused = 0;
        const std::optional<Account> asked =
            askAccount(*o.account, settings.SERVICE_NAME, password, refused, err);
        if (!asked) {
            return refused;
        }
        account = *asked;
    }
    // The servername is written next, so that the check reads the file the
    // service will read; until the service is registered it can be put back.
    FileGuard guard(dat, err);
    if (!writeLines(dat, lines, guard, out, err)) {
        return kErrors;
    }

    CheckReport report = checkFolder(folder, o.account.value_or(""));
    printReport(report, out);
    if (exitStatus(report) == kErrors && !o.force) {
        // On a file that is not text the service runs on its defaults and
        // starts no server: forcing is no way out, and is not offered.
        printText(
            err, "vyxctl: not installed: the check found errors%s\n",
            readFolderProperties(folder) == kPropertiesNotText
                ? "; VYXService.dat is not 8-bit text, so a service installed on it would start no "
                  "server: save it as 8-bit text (ANSI, or UTF-8 without a byte-order mark) and install "
                  "again"
                : " (--force installs all the same)");
        return kErrors;
    }

    NewService s;
    s.name = report.serviceName;
    s.displayName = settings.SERVERNAME.empty() ? "vyx server" : settings.SERVERNAME + " server";
    s.binaryPath = "\"" + exe + "\"";
    s.start = *start;
    s.description =
        o.description.value_or("Runs the " + (settings.SERVERNAME.empty() ? "vyx" : settings.SERVERNAME) +
                               " server through the start, stop and kill commands of " + dat);
    const std::string traceFile = settings.debugEnabled ? settings.debugFileName : "";
    s.account = account.name;
    s.password = takesPassword(account.kind) ? &password : nullptr;
    const DWORD created = createService(s);
    if (created == ERROR_SERVICE_EXISTS) {
        // Registered since the look before the prompt, perhaps: removing it
        // is advised only where it is this folder's own.
        const NamedService now = ownerOf(s.name, exe);
        if (now.owner == Owner::another) {
            return refuseAnother(folder, s.name, now.binaryPath, exe, err);
        }
        printText(err, "vyxctl: %s: %s", s.name.c_str(), errorText(created).c_str());
        if (now.owner == Owner::thisProgram) {
            printText(err, "; it is this folder's: remove it first:\n  %s\n",
                      ctlCommand("remove", folder).c_str());
        } else {
            printText(err, "; its registration cannot be read: %s\n", errorText(now.error).c_str());
        }
        return kExists;
    }
    if (created == ERROR_DUPLICATE_SERVICE_NAME) {
        // Another service's display name: this folder's program is not
        // registered (that was looked at), so no remove from here reaches it.
        printText(err,
                  "vyxctl: display name \"%s\": %s; give this folder's program a servername of its own:\n"
                  "  %s\n",
                  s.displayName.c_str(), errorText(created).c_str(), copyInstallLine(folder).c_str());
        return kExists;
    }
    if (created != 0) {
        return refusal(created, s.name, "cannot create " + s.name, err);
    }
    if (const DWORD error = registerEventSource(s.name, exe)) {
        deleteService(s.name); // without its source the service is not what install promises
        removeEventSource(s.name);
        return refusal(error, s.name,
                       "cannot register the event-log source " + s.name + ", nothing installed", err);
    }
    static const char* const kStartNames[] = {"auto", "delayed", "demand"};
    printText(out, "Installed %s: %s, start %s, account %s\n", s.name.c_str(), s.binaryPath.c_str(),
              kStartNames[static_cast<int>(*start)], s.account.empty() ? "LocalSystem" : s.account.c_str());
    printText(out, "Event-log source %s: %s\n", s.name.c_str(), exe.c_str());
    const int settled = settleAccount(account, folder, traceFile, o.grant, out, err);
    if (settled != kDone) {
        // A failed install puts back all it changed: the grants and the logon
        // right it gave are (settleAccount), the file is (guard).
        deleteService(s.name);
        removeEventSource(s.name);
        printText(err, "vyxctl: %s and its event-log source are removed again\n", s.name.c_str());
        return settled;
    }
    guard.keep();
    installPreshutdown(s.name, out);
    printText(out, "Start it with:\n  %s\n", commandLine({"sc", "start", s.name}).c_str());
    return settled;
}

} // namespace vyx::ctl
