// The verbs of vyxctl, one file each (check_verb.cpp, install_verb.cpp,
// remove_verb.cpp, status_verb.cpp, preshutdown_verb.cpp); cli.cpp parses
// the command line and calls one of them. Each takes the absolute folder of
// VYXService.exe and returns the verb's exit code (see cli.h).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vyx::ctl {

// What install's options ask for, as given.
struct InstallOptions {
    std::optional<std::string> start;
    std::optional<std::string> account;
    std::optional<std::string> description;
    std::optional<std::string> servername;
    std::vector<std::string> sets; // KEY=VALUE, as given
    bool keep = false;
    bool force = false;
    bool grant = false;
};

// The check of the folder and of the service's registration, as check prints it.
struct CheckReport;
CheckReport checkWithRegistration(const std::string& folder);
int checkVerb(const std::string& folder, bool json, std::FILE* out);
int installVerb(const std::string& folder, const InstallOptions& o, std::FILE* out, std::FILE* err);
int removeVerb(const std::string& folder, std::FILE* out, std::FILE* err);
// exit 0 running, 11 running while its start command still runs, 10
// running with no start command or on a file it could not read as text, 8
// running though its start command failed, 7 installed and not running, 5
// not found, 4 refused; 2 when `output` (the file the form is written to
// instead of `out`) could not be written.
enum class StatusForm { text, json, prometheus };
int statusVerb(const std::string& folder, StatusForm form, const std::optional<std::string>& output,
               std::FILE* out, std::FILE* err);
// Raises the pre-shutdown time-out to what the stop needs (see preshutdown_verb.h).
int preshutdownVerb(const std::string& folder, std::FILE* out, std::FILE* err);

} // namespace vyx::ctl
