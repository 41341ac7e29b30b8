// A command line split back into its arguments by the rules Windows
// documents for CommandLineToArgvW, written apart from the code that quotes
// so that a test reads a printed line as a program would: the program name
// up to its closing quote (or the first blank), no escapes in it; then
// arguments separated by blanks outside quotes, where 2n backslashes before
// a quote give n backslashes and the quote opens or closes, 2n+1 give n and
// a literal quote, and backslashes before anything else stand as they are.
#pragma once

#include <string>
#include <vector>

namespace vyxtest {

inline std::vector<std::string> argvOf(const std::string& line) {
    std::vector<std::string> args;
    std::size_t at = 0;
    auto blank = [&line](std::size_t i) { return i < line.size() && (line[i] == ' ' || line[i] == '\t'); };
    std::string program;
    if (at < line.size() && line[at] == '"') {
        const std::size_t close = line.find('"', at + 1);
        program = line.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
        at = close == std::string::npos ? line.size() : close + 1;
    } else {
        while (at < line.size() && !blank(at)) {
            program += line[at++];
        }
    }
    args.push_back(program);
    while (true) {
        while (blank(at)) {
            ++at;
        }
        if (at >= line.size()) {
            return args;
        }
        std::string arg;
        bool inQuotes = false;
        while (at < line.size() && (inQuotes || !blank(at))) {
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') {
                ++backslashes;
                ++at;
            }
            if (at < line.size() && line[at] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else {
                    inQuotes = !inQuotes;
                }
                ++at;
            } else {
                arg.append(backslashes, '\\');
                if (at < line.size() && (inQuotes || !blank(at))) {
                    arg += line[at++];
                }
            }
        }
        args.push_back(arg);
    }
}

} // namespace vyxtest
