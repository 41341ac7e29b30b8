// The keys of VYXService.dat an administrator sets: the ones install --set
// writes and the installer package's properties of the same names in
// capitals give, not the learned values the service keeps for itself.
#pragma once

#include <string>

namespace vyx::ctl {

inline constexpr const char* kSettableKeys[] = {"servername", "startcmd",     "stopcmd",   "killcmd",
                                                "maxtimeout", "incrementval", "starttime", "debuglog"};

// "servername, startcmd, ..., debuglog", for the messages that list them.
inline std::string settableKeysText() {
    std::string text;
    for (const char* key : kSettableKeys) {
        text += (text.empty() ? "" : ", ") + std::string(key);
    }
    return text;
}

} // namespace vyx::ctl
