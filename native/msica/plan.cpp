#include "plan.h"

#include "settable_keys.h"

#include <algorithm>
#include <utility>

namespace vyx::msi {

namespace {

const char* modeName(Mode mode) {
    return mode == Mode::Required ? "required" : mode == Mode::Kept ? "kept" : "check";
}

std::optional<Mode> modeNamed(const std::string& name) {
    for (Mode mode : {Mode::Required, Mode::Kept, Mode::CheckOnly}) {
        if (name == modeName(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

} // namespace

std::string pack(const std::vector<std::string>& fields) {
    std::string data;
    for (const std::string& field : fields) {
        data += std::to_string(field.size()) + ":" + field;
    }
    return data;
}

std::optional<std::vector<std::string>> unpack(const std::string& data) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t size = 0;
        std::size_t digits = at;
        for (; digits < data.size() && data[digits] >= '0' && data[digits] <= '9'; ++digits) {
            if (size > data.size()) {
                return std::nullopt;
            }
            size = size * 10 + static_cast<std::size_t>(data[digits] - '0');
        }
        if (digits == at || digits == data.size() || data[digits] != ':' || size > data.size() - digits - 1) {
            return std::nullopt;
        }
        fields.push_back(data.substr(digits + 1, size));
        at = digits + 1 + size;
    }
    return fields;
}

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::optional<std::string> fromHex(const std::string& hex) {
    const auto value = [](char c) -> int {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

Plan prepare(const Found& found) {
    const std::string boundMs = std::to_string(found.stopBoundMs);
    const bool registered = !found.service.empty();

    // What the administrator gave: each key's property, the account, the start type.
    std::vector<std::string> install{"install", "--keep"};
    bool given = false;
    // Each settable key, which a public property of its name in capitals sets.
    for (const char* key : vyx::ctl::kSettableKeys) {
        const std::string value = found.property(upper(key).c_str());
        if (!value.empty()) {
            install.insert(install.end(), {"--set", std::string(key) + "=" + value});
            given = true;
        }
    }
    const std::string account = found.property("ACCOUNT");
    const std::string start = found.property("STARTTYPE");
    given = given || !account.empty() || !start.empty();
    // A registration there is stays as it is (--keep); should it be gone by
    // the time the new programs are in place, it comes back as it was.
    if (registered) {
        install.insert(install.end(), found.registration.begin(), found.registration.end());
    } else {
        if (!account.empty()) {
            install.insert(install.end(), {"--account", account});
        }
        if (!start.empty()) {
            install.insert(install.end(), {"--start", start});
        }
        // The account is given what the service writes by vyxctl itself, so
        // that the package leaves a service that can save its settings and trace.
        if (!account.empty()) {
            install.push_back("--grant");
        }
    }
    std::string config = found.property("CONFIGFILE");
    if (config.empty()) {
        config = found.beside;
    }
    const bool first = found.property("Installed").empty() && found.property("VYX_OLDER_FOUND").empty();
    // A registration there is must be there after: an upgrade that cannot
    // register it again fails rather than leave the machine without it.
    const Mode mode = given || !config.empty() || registered || (first && found.dat) ? Mode::Required
                      : first                                                        ? Mode::CheckOnly
                                                                                     : Mode::Kept;
    std::vector<std::string> configure{found.folder, modeName(mode), config};
    if (mode == Mode::CheckOnly) {
        configure.push_back("check");
    } else {
        configure.insert(configure.end(), install.begin(), install.end());
    }

    std::vector<std::string> removeUndo{found.folder, found.running ? "1" : "0", "install", "--keep"};
    removeUndo.insert(removeUndo.end(), found.registration.begin(), found.registration.end());

    Plan plan;
    plan.stop = pack({found.service, boundMs});
    plan.stopUndo = pack({found.service});
    plan.start = pack({found.service});
    plan.startUndo = pack({found.service, boundMs});
    plan.configure = pack(configure);
    // vyxctl's --grant adds the account to the DACL of a VYXService.dat that
    // was there before (a file this install makes goes with its rights) and of
    // the trace's folder.
    const bool grants = std::find(configure.begin(), configure.end(), "--grant") != configure.end();
    plan.configureUndo = pack(
        {found.folder, found.service, found.dat ? "1" : "0", found.dat ? toHex(*found.dat) : std::string(),
         grants && found.dat ? found.datRights : std::string(), grants ? found.traceFolder : std::string(),
         grants ? found.traceRights : std::string()});
    plan.remove = pack({found.folder});
    plan.removeUndo = registered ? pack(removeUndo) : pack({found.folder});
    return plan;
}

std::optional<Configure> readConfigure(const std::string& data) {
    const auto fields = unpack(data);
    if (!fields || fields->size() < 4 || (*fields)[0].empty()) {
        return std::nullopt;
    }
    const auto mode = modeNamed((*fields)[1]);
    if (!mode) {
        return std::nullopt;
    }
    return Configure{(*fields)[0], *mode, (*fields)[2], {fields->begin() + 3, fields->end()}};
}

std::optional<ConfigureUndo> readConfigureUndo(const std::string& data) {
    const auto fields = unpack(data);
    if (!fields || fields->size() != 7 || (*fields)[0].empty() ||
        ((*fields)[2] != "0" && (*fields)[2] != "1") || (*fields)[5].empty() != (*fields)[6].empty()) {
        return std::nullopt;
    }
    ConfigureUndo undo{(*fields)[0], (*fields)[1], std::nullopt, (*fields)[4], (*fields)[5], (*fields)[6]};
    if ((*fields)[2] == "1") {
        undo.dat = fromHex((*fields)[3]);
        if (!undo.dat) {
            return std::nullopt;
        }
    }
    return undo;
}

std::optional<RemoveUndo> readRemoveUndo(const std::string& data) {
    const auto fields = unpack(data);
    if (!fields || fields->empty() || (*fields)[0].empty()) {
        return std::nullopt;
    }
    if (fields->size() == 1) {
        return RemoveUndo{(*fields)[0], false, {}}; // nothing was registered: nothing to give back
    }
    if (fields->size() < 4 || ((*fields)[1] != "0" && (*fields)[1] != "1")) {
        return std::nullopt;
    }
    return RemoveUndo{(*fields)[0], (*fields)[1] == "1", {fields->begin() + 2, fields->end()}};
}

bool removed(int exitCode, bool stillRegistered) {
    return exitCode == 0 || exitCode == 5 || !stillRegistered;
}

} // namespace vyx::msi
