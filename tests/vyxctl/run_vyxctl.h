// Running vyxctl's command line in-process for the host tests: its exit
// code and what it printed on each stream.
#pragma once

#include "cli.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vyxtest {

struct Ran {
    int code;
    std::string out;
    std::string err;
};

// The whole text written to a temporary file, which is closed.
inline std::string drain(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        text.append(buf, n);
    }
    std::fclose(f);
    return text;
}

// `vyxctl ARGS...`, printing to `out` and `err` (files of the test's own,
// see WrapperTest::scratchFile); -1 when either could not be opened.
inline Ran runVyxctl(std::vector<std::string> args, std::FILE* out, std::FILE* err) {
    if (out == nullptr || err == nullptr) {
        for (std::FILE* f : {out, err}) {
            if (f != nullptr) {
                std::fclose(f);
            }
        }
        return Ran{-1, "", ""};
    }
    args.insert(args.begin(), "vyxctl");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    const int code = vyx::ctl::run(static_cast<int>(argv.size()), argv.data(), out, err);
    return Ran{code, drain(out), drain(err)};
}

#ifdef VYX_JSON_CHECK
// Whether `json` (written to `file` first) is one UTF-8 JSON document valid
// against docs/schemas/<schema> and holding each fact ("lastStop.limit=2",
// see json_check.py): empty when it is, else what json_check.py said.
inline std::string jsonFails(const std::string& json, const std::string& schema, const std::string& file,
                             const std::vector<std::string>& facts = {}) {
    std::ofstream(file, std::ios::binary) << json;
    auto quoted = [](const std::string& text) {
        std::string q = "'";
        for (char c : text) {
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return q + "'";
    };
    std::string command = "python3 " + quoted(VYX_JSON_CHECK) + " " +
                          quoted(std::string(VYX_SCHEMAS) + "/" + schema) + " " + quoted(file);
    for (const std::string& fact : facts) {
        command += " " + quoted(fact);
    }
    command += " 2>" + quoted(file + ".why");
    if (std::system(command.c_str()) == 0) {
        return "";
    }
    std::stringstream why;
    why << std::ifstream(file + ".why").rdbuf();
    return why.str().empty() ? "json_check.py failed" : why.str();
}
#endif

// 2026-12-25 00:00:00 UTC: when the stand-in's services' processes started,
// in FILETIME's 100-ns units since 1601, and in seconds since 1970.
inline constexpr std::uint32_t kProcessStartSeconds = 1798156800u;
inline constexpr std::uint64_t kProcessCreated = (kProcessStartSeconds + 11644473600ULL) * 10000000ULL;

} // namespace vyxtest
