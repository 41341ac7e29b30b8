// Fuzz target: arbitrary bytes as the standard input of the password reader
// (the Linux build, on the reader tests' stand-in terminal and JNIEnv).
//
// The input is read word after word, as a Java program calling readPassword
// again and again would, until it is used up. Each read is held against a
// model of the word handling written here from the rules, not from the
// reader's code:
//   - leading white space is skipped; no word at all gives "scanf";
//   - the word is at most 17 bytes up to white space, and the rest of its line
//     is dropped (so the next read starts after the line's end);
//   - a word that begins with a NUL byte gives "emptyPassword";
//   - a word that is not well-formed UTF-8 (Unicode's table of well-formed
//     byte sequences) gives "invalidPassword"; any other is handed to Java in
//     modified UTF-8, characters beyond U+FFFF as two three-byte surrogates.
// After every read the terminal is exactly as it was, the word was read with
// the echo off and waited for only in poll (the reads alternate between a
// terminal with line input and one that hands over a byte at a time), only
// the recorded key stays on the heap, and no heap copy of the password was
// freed unwiped.
#include "seam_control.h"
#include "stand_in_jni.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kPrefix = "Zephrans_Config.";
// Every key the reader can record, side by side: a word found in here may
// have been freed as part of a key, not as a copy of the password.
const std::string kAllKeys =
    "Zephrans_Config.scanf Zephrans_Config.emptyPassword Zephrans_Config.invalidPassword "
    "Zephrans_Config.tcgetattr Zephrans_Config.tcsetattr";

// Whether `c` is white space to scanf's "%s" in the C locale.
bool isBlank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Decodes well-formed UTF-8 into code points by Unicode's table of
// well-formed byte sequences; false on any ill-formed sequence.
bool decodeUtf8(const std::string& bytes, std::vector<unsigned>& out) {
    struct Row {
        unsigned char lead0, lead1, second0, second1;
        int length;
    };
    static const Row rows[] = {
        {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const Row* row = nullptr;
        for (const Row& r : rows) {
            row = lead >= r.lead0 && lead <= r.lead1 ? &r : row;
        }
        if (row == nullptr || i + static_cast<std::size_t>(row->length) > bytes.size()) {
            return false;
        }
        static const unsigned leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        unsigned cp = lead & leadMask[row->length];
        for (int k = 1; k < row->length; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            const bool inRange = k == 1 ? c >= row->second0 && c <= row->second1 : c >= 0x80 && c <= 0xBF;
            if (!inRange) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3Fu);
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(row->length);
    }
    return true;
}

void encodeUnit(unsigned u, std::string& out) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

std::string modifiedUtf8(const std::vector<unsigned>& codePoints) {
    std::string out;
    for (unsigned cp : codePoints) {
        if (cp >= 0x10000) {
            encodeUnit(0xD800 + ((cp - 0x10000) >> 10), out);
            encodeUnit(0xDC00 + ((cp - 0x10000) & 0x3FF), out);
        } else {
            encodeUnit(cp, out);
        }
    }
    return out;
}

struct Expected {
    std::string password; // what Java gets; empty on a failure
    std::string key;      // the key recorded, empty when none
    std::string unread;   // standard input left after the read
};

Expected model(const std::string& input) {
    Expected e;
    std::size_t at = 0;
    while (at < input.size() && isBlank(static_cast<unsigned char>(input[at]))) {
        ++at;
    }
    if (at == input.size()) {
        e.key = "scanf";
        return e;
    }
    std::size_t end = at;
    while (end < input.size() && end - at < 17 && !isBlank(static_cast<unsigned char>(input[end]))) {
        ++end;
    }
    const std::size_t lineEnd = input.find('\n', end);
    e.unread = lineEnd == std::string::npos ? "" : input.substr(lineEnd + 1);
    const std::string word = std::string(input, at, end - at).c_str(); // up to a NUL byte
    std::vector<unsigned> codePoints;
    if (word.empty()) {
        e.key = "emptyPassword";
    } else if (!decodeUtf8(word, codePoints)) {
        e.key = "invalidPassword";
    } else {
        e.password = modifiedUtf8(codePoints);
    }
    return e;
}

[[noreturn]] void fail(const std::string& what, const std::string& input) {
    std::fprintf(stderr, "%s (input of %zu bytes)\n", what.c_str(), input.size());
    std::abort();
}

bool anyKeyRecorded = false;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    for (int read = 0; read < 4; ++read) {
        const Expected want = model(input);
        StandInJni jni;
        seam::reset();
        seam::setConsole(true, (size + static_cast<std::size_t>(read)) % 2 == 0);
        seam::setInput(input);
        jstring got =
            Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_readPassword(jni.env(), nullptr);
        jstring key =
            Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_passwordError(jni.env(), nullptr);
        if (got == nullptr || key == nullptr) {
            fail("no Java string", input);
        }
        anyKeyRecorded = anyKeyRecorded || !want.key.empty();
        if (jni.text(got) != want.password) {
            fail("password \"" + jni.text(got) + "\", expected \"" + want.password + "\"", input);
        }
        if (!want.key.empty() && jni.text(key) != kPrefix + want.key) {
            fail("key " + jni.text(key) + ", expected " + want.key, input);
        }
        const std::string unread = seam::unreadInput();
        if (unread != want.unread) {
            fail("the read took the wrong part of the input", input);
        }
        std::vector<std::string> calls = seam::calls();
        bool readWithTheEchoOff = calls.size() >= 4 && calls[2] == "poll echo-off";
        for (std::size_t i = 2; readWithTheEchoOff && i + 1 < calls.size(); ++i) {
            readWithTheEchoOff = calls[i] == "poll echo-off" || calls[i] == "getchar";
        }
        if (calls.size() < 4 || calls[0] != "tcgetattr" || calls[1] != "tcsetattr echo-off" ||
            calls.back() != "tcsetattr restore" || !readWithTheEchoOff || !seam::consoleAsSet()) {
            fail("the terminal was not switched and put back as found", input);
        }
        if (seam::waitsInTheWrongPlace() != 0) {
            fail("a wait for the keyboard inside the stream, or with bytes in its buffer", input);
        }
        if (seam::liveBlocks() != (anyKeyRecorded ? 1u : 0u)) {
            fail("heap blocks left behind", input);
        }
        if (!want.password.empty() && kAllKeys.find(want.password) == std::string::npos &&
            seam::freedInClear(want.password)) {
            fail("a copy of the password was freed unwiped", input);
        }
        if (unread.empty()) {
            break;
        }
        input = unread;
    }
    return 0;
}
