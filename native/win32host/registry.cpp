// Host stand-in: the part of the registry below HKEY_LOCAL_MACHINE that
// vyxctl writes (the event-log source). Keys are matched without regard to
// case, as are value names; what only an administrator may write there is
// refused to anyone else with ERROR_ACCESS_DENIED, and a key that still has
// subkeys cannot be deleted. A string value must count its terminating zero
// in its size, as the documentation of RegSetValueEx requires: Windows would
// store it cut, so the stand-in refuses it with ERROR_INVALID_PARAMETER
// where a test sees it.
#include "manager_control.h"

#include <cstring>
#include <mutex>

namespace host::mgr {
namespace {

struct Key {
    std::map<std::string, std::pair<std::string, Value>> values; // by lower-case name: (name, value)
};

void seed(std::map<std::string, Key>& keys);

struct Registry {
    Registry() { seed(keys); }
    std::map<std::string, Key> keys; // by lower-case path, parts joined by one backslash
    std::map<HKEY, std::pair<std::string, REGSAM>> open;
    std::uintptr_t nextKey = 0x4B00;
};

std::mutex lock;
Registry reg; // guarded by lock

// The lower-case path of a subkey below an open key (or HKEY_LOCAL_MACHINE);
// false when the parent is not open.
bool resolve(HKEY parent, LPCSTR subKey, std::string& path) {
    if (parent == HKEY_LOCAL_MACHINE) {
        path.clear();
    } else {
        auto it = reg.open.find(parent);
        if (it == reg.open.end()) {
            return false;
        }
        path = it->second.first;
    }
    std::string part;
    const std::string sub = subKey != nullptr ? subKey : "";
    for (std::size_t i = 0; i <= sub.size(); ++i) {
        if (i == sub.size() || sub[i] == '\\') {
            if (!part.empty()) {
                path += (path.empty() ? "" : "\\") + lower(part);
            }
            part.clear();
        } else {
            part += sub[i];
        }
    }
    return true;
}

bool writes(REGSAM access) {
    return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x00010000)) != 0;
}

HKEY openKey(const std::string& path, REGSAM access) {
    reg.nextKey += 4;
    HKEY h = reinterpret_cast<HKEY>(reg.nextKey);
    reg.open[h] = {path, access};
    return h;
}

const std::pair<std::string, REGSAM>* openedWith(HKEY h, REGSAM rights, LSTATUS& error) {
    auto it = reg.open.find(h);
    if (it == reg.open.end() || reg.keys.count(it->second.first) == 0) {
        error = static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((it->second.second & rights) != rights) {
        error = static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return &it->second;
}

// The keys every Windows has, down to the event log's Application folder.
void seed(std::map<std::string, Key>& keys) {
    std::string path;
    for (const char* part : {"system", "currentcontrolset", "services", "eventlog", "application"}) {
        path += (path.empty() ? "" : "\\") + std::string(part);
        keys[path];
    }
}

LSTATUS failed(const char* call) {
    return host::shouldFail(call) ? static_cast<LSTATUS>(GetLastError())
                                  : static_cast<LSTATUS>(ERROR_SUCCESS);
}

// The key at a lower-case path, and every key above it.
void createPath(const std::string& path) {
    for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
        reg.keys[path.substr(0, at)];
    }
    reg.keys[path];
}

// RegOpenKeyExA, and with `create` RegCreateKeyExA. Below HKEY_LOCAL_MACHINE
// only an administrator writes, and making a key is a write.
LSTATUS openKeyAt(const char* call, HKEY parent, LPCSTR subKey, REGSAM access, PHKEY result, bool create,
                  LPDWORD disposition) {
    if (LSTATUS e = failed(call)) {
        return e;
    }
    const bool administrator = isAdministrator();
    std::lock_guard<std::mutex> g(lock);
    std::string path;
    if (result == nullptr || !resolve(parent, subKey, path)) {
        return static_cast<LSTATUS>(result == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    }
    const bool exists = reg.keys.count(path) != 0;
    if (!exists && !create) {
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    }
    if (!administrator && (!exists || writes(access))) {
        return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    }
    createPath(path);
    *result = openKey(path, access);
    if (disposition != nullptr) {
        *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

} // namespace

void resetRegistry() {
    std::lock_guard<std::mutex> g(lock);
    reg = Registry{};
}

std::optional<std::map<std::string, Value>> key(const std::string& path) {
    std::lock_guard<std::mutex> g(lock);
    std::string p;
    resolve(HKEY_LOCAL_MACHINE, path.c_str(), p);
    auto it = reg.keys.find(p);
    if (it == reg.keys.end()) {
        return std::nullopt;
    }
    std::map<std::string, Value> out;
    for (const auto& [low, named] : it->second.values) {
        out[named.first] = named.second;
    }
    return out;
}

std::string text(const Value& value) {
    std::string s(value.data.begin(), value.data.end());
    if (!s.empty() && s.back() == '\0') {
        s.pop_back();
    }
    return s;
}

DWORD number(const Value& value) {
    DWORD n = 0;
    std::memcpy(&n, value.data.data(), std::min(value.data.size(), sizeof(n)));
    return n;
}

void addKey(const std::string& path) {
    std::lock_guard<std::mutex> g(lock);
    std::string p;
    resolve(HKEY_LOCAL_MACHINE, path.c_str(), p);
    createPath(p);
}

int openKeys() {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<int>(reg.open.size());
}

} // namespace host::mgr

using host::mgr::lock;
using host::mgr::reg;

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    return host::mgr::openKeyAt("RegCreateKeyExA", hKey, lpSubKey, samDesired, phkResult, true,
                                lpdwDisposition);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return host::mgr::openKeyAt("RegOpenKeyExA", hKey, lpSubKey, samDesired, phkResult, false, nullptr);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    if (LSTATUS e = host::mgr::failed("RegSetValueExA")) {
        return e;
    }
    std::lock_guard<std::mutex> g(lock);
    LSTATUS error = 0;
    const auto* opened = host::mgr::openedWith(hKey, KEY_SET_VALUE, error);
    if (opened == nullptr) {
        return error;
    }
    const bool text = dwType == REG_SZ || dwType == REG_EXPAND_SZ;
    if ((lpData == nullptr && cbData != 0) || (dwType == REG_DWORD && cbData != sizeof(DWORD)) ||
        (text && (cbData == 0 || lpData[cbData - 1] != 0))) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    const std::string name = lpValueName != nullptr ? lpValueName : "";
    host::mgr::Value value{dwType, std::vector<BYTE>(lpData, lpData + cbData)};
    reg.keys[opened->first].values[host::mgr::lower(name)] = {name, value};
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    if (LSTATUS e = host::mgr::failed("RegQueryValueExA")) {
        return e;
    }
    std::lock_guard<std::mutex> g(lock);
    LSTATUS error = 0;
    const auto* opened = host::mgr::openedWith(hKey, KEY_QUERY_VALUE, error);
    if (opened == nullptr) {
        return error;
    }
    if (lpData != nullptr && lpcbData == nullptr) {
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    }
    const auto& values = reg.keys[opened->first].values;
    auto it = values.find(host::mgr::lower(lpValueName != nullptr ? lpValueName : ""));
    if (it == values.end()) {
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    }
    const host::mgr::Value& v = it->second.second;
    if (lpType != nullptr) {
        *lpType = v.type;
    }
    if (lpcbData == nullptr) {
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    }
    const DWORD room = *lpcbData;
    *lpcbData = static_cast<DWORD>(v.data.size());
    if (lpData == nullptr) {
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    }
    if (room < v.data.size()) {
        return static_cast<LSTATUS>(ERROR_MORE_DATA);
    }
    std::memcpy(lpData, v.data.data(), v.data.size());
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (LSTATUS e = host::mgr::failed("RegDeleteKeyA")) {
        return e;
    }
    const bool administrator = host::mgr::isAdministrator();
    std::lock_guard<std::mutex> g(lock);
    std::string path;
    if (!host::mgr::resolve(hKey, lpSubKey, path)) {
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    }
    auto it = reg.keys.find(path);
    if (it == reg.keys.end()) {
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    }
    auto child = reg.keys.lower_bound(path + "\\");
    const bool hasSubkeys = child != reg.keys.end() && child->first.starts_with(path + "\\");
    if (!administrator || hasSubkeys) {
        return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    }
    reg.keys.erase(it);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (LSTATUS e = host::mgr::failed("RegCloseKey")) {
        return e;
    }
    std::lock_guard<std::mutex> g(lock);
    return static_cast<LSTATUS>(reg.open.erase(hKey) == 0 ? ERROR_INVALID_HANDLE : ERROR_SUCCESS);
}
