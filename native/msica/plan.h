// What the package's custom actions decide, apart from the installer and the
// system calls that carry it out (msica.cpp), so that it can be tested on any
// host: the fields each deferred action is handed in CustomActionData, how
// they are read back, which vyxctl run VyxConfigure makes, and whether a
// removal did its work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vyx::msi {

// CustomActionData: each field as its length in decimal, ":" and its bytes,
// so that no value can split a field or add one.
std::string pack(const std::vector<std::string>& fields);
// The fields of `data`, or nothing when it is not a whole run of fields (a
// length that is not a number or runs past the end).
std::optional<std::vector<std::string>> unpack(const std::string& data);

// Bytes as hexadecimal digits and back (VYXService.dat's bytes travel in a
// property, which ends at a NUL and goes through the installer's code page).
std::string toHex(const std::string& bytes);
std::optional<std::string> fromHex(const std::string& hex);

// The modes of VyxConfigure.
enum class Mode {
    Required,  // asked for, or a registration there is: vyxctl's refusal fails the install
    Kept,      // an upgrade or a repair given nothing and finding no service: vyxctl's refusal is logged
    CheckOnly, // a first install given nothing and finding no prepared file: the check's report and the
               // advice
};

// What VyxPrepare finds before anything changes.
struct Found {
    std::function<std::string(const char*)> property; // a public property's value, "" when not given
    std::string folder;                               // INSTALLDIR, ending in a backslash
    std::string service;                              // the service the folder's VYXService.exe is, or ""
    std::vector<std::string> registration;            // its registration as vyxctl install's options
    bool running = false;                             // it runs or is starting
    std::optional<std::string> dat;                   // the folder's VYXService.dat's bytes, if there is one
    std::string datRights; // its security descriptor's DACL as SDDL text ("D:P..." when protected), or ""
    std::string
        traceFolder; // the trace's folder, where it exists and vyxctl's --grant would give rights on it
    std::string traceRights;       // its DACL as SDDL, or "" when there is no such folder
    std::string beside;            // a VYXService.dat beside the package, or ""
    std::uint64_t stopBoundMs = 0; // how long a stop of the service is waited for
};

// The CustomActionData of each deferred action, and of the rollback action
// that puts back what it changed.
struct Plan {
    std::string stop, stopUndo;           // the service stopped; started again
    std::string configure, configureUndo; // the file made and the service registered; both put back
    std::string start, startUndo;         // started again; stopped for the files to be put back
    std::string remove, removeUndo; // the service removed; registered again as it was, started if it ran
};

Plan prepare(const Found& found);

// VyxConfigure's fields, read back.
struct Configure {
    std::string folder;
    Mode mode = Mode::Required;
    std::string config;              // the file to make VYXService.dat from, or "" (the sample)
    std::vector<std::string> vyxctl; // the one vyxctl run: "check", or "install --keep ..."
};
std::optional<Configure> readConfigure(const std::string& data);

// VyxConfigureUndo's fields, read back.
struct ConfigureUndo {
    std::string folder;
    std::string service;            // the service registered before, "" when none was
    std::optional<std::string> dat; // VYXService.dat's bytes before, nothing when there was none
    std::string datRights;          // its DACL before as SDDL, to be set back; "" leaves its rights alone
    std::string traceFolder;        // the trace's folder, whose DACL before is set back
    std::string traceRights;        // as SDDL; "" leaves its rights alone
};
std::optional<ConfigureUndo> readConfigureUndo(const std::string& data);

// VyxRemoveUndo's fields, read back.
struct RemoveUndo {
    std::string folder;
    bool running = false;
    std::vector<std::string> install; // "install --keep" with the registration's options
};
std::optional<RemoveUndo> readRemoveUndo(const std::string& data);

// Whether "vyxctl remove" did the removal's work: it removed the service
// (0), found it removed already (5), or whatever it ended with, nothing of
// the folder is registered any more.
bool removed(int exitCode, bool stillRegistered);

} // namespace vyx::msi
