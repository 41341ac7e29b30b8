// vyxctl's JSON output (see json.h). Indented two blanks a level, so that a
// person reading it sees the structure; a program sees only the values.
#include "json.h"

#include "win32.h"

#include <vector>

namespace vyx::ctl {
namespace {

// The length of the valid UTF-8 sequence at `at`, 0 when there is none:
// no overlong form, no surrogate, nothing past U+10FFFF.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    const std::size_t length = c < 0x80                 ? 1
                               : c >= 0xC2 && c <= 0xDF ? 2
                               : (c >> 4) == 0xE        ? 3
                               : c >= 0xF0 && c <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) >> 6) != 0x2) {
            return 0;
        }
    }
    const unsigned char second = length > 1 ? byte(at + 1) : 0;
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

void appendEscape(std::string& out, unsigned value) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

// Whether every byte of `text` is part of a valid UTF-8 sequence.
bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// `text` read in the ANSI code page, as UTF-8; nullopt when the system
// cannot convert it, or when the ANSI code page is UTF-8 itself (then the
// bytes are no letters of it, and stay to be told one by one).
std::optional<std::string> fromAnsi(std::string_view text) {
    if (text.empty() || text.size() > 0x7FFFFFFF || GetACP() == CP_UTF8) {
        return std::nullopt;
    }
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (n <= 0) {
        return std::nullopt;
    }
    std::vector<WCHAR> wide(static_cast<std::size_t>(n));
    if (MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n) != n) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        appendUtf8(out, c);
    }
    return out;
}

} // namespace

std::string utf8Text(std::string_view text) {
    if (validUtf8(text)) {
        return std::string(text);
    }
    if (std::optional<std::string> converted = fromAnsi(text)) {
        return *converted;
    }
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text, i);
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            appendUtf8(out, static_cast<unsigned char>(text[i++]));
        }
    }
    return out;
}

std::string jsonString(std::string_view text) {
    // Text that is not UTF-8 comes from Windows' ANSI functions: read in
    // their code page (cp1252's 0x80 is the euro sign), as a whole, so that
    // a double-byte code page's pairs stay together.
    if (!validUtf8(text)) {
        if (const std::optional<std::string> converted = fromAnsi(text)) {
            return jsonString(*converted);
        }
    }
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        // A run of printable ASCII that needs no escape, in one piece.
        std::size_t plain = i;
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F && text[plain] != '"' &&
               text[plain] != '\\') {
            ++plain;
        }
        if (plain > i) {
            out.append(text.substr(i, plain - i));
            i = plain;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8Length(text, i);
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F || length == 0) {
                appendEscape(out, c); // a control character, or a byte no code page converted: its number
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

void JsonWriter::start(std::string_view key) {
    if (depth_ > 0) {
        out_ += first_ ? "\n" : ",\n";
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    first_ = false;
    if (!key.empty()) {
        out_ += jsonString(key);
        out_ += ": ";
    }
}

void JsonWriter::open(std::string_view key, char bracket) {
    start(key);
    out_ += bracket;
    ++depth_;
    first_ = true;
}

void JsonWriter::close(char bracket) {
    --depth_;
    if (!first_) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    out_ += bracket;
    first_ = false;
    if (depth_ == 0) {
        out_ += '\n'; // the document's end
    }
}

JsonWriter& JsonWriter::beginObject(std::string_view key) {
    open(key, '{');
    return *this;
}

JsonWriter& JsonWriter::beginArray(std::string_view key) {
    open(key, '[');
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::text(std::string_view key, std::string_view value) {
    start(key);
    out_ += jsonString(value);
    return *this;
}

JsonWriter& JsonWriter::number(std::string_view key, std::int64_t value) {
    start(key);
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::thousandths(std::string_view key, std::uint64_t value) {
    start(key);
    out_ += std::to_string(value / 1000);
    if (const std::uint64_t fraction = value % 1000) {
        std::string digits = std::to_string(1000 + fraction).substr(1);
        digits.erase(digits.find_last_not_of('0') + 1);
        out_ += '.' + digits;
    }
    return *this;
}

JsonWriter& JsonWriter::boolean(std::string_view key, bool value) {
    start(key);
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null(std::string_view key) {
    start(key);
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::optionalText(std::string_view key, const std::optional<std::string>& value) {
    return value ? text(key, *value) : null(key);
}

JsonWriter& JsonWriter::optionalNumber(std::string_view key, const std::optional<std::int64_t>& value) {
    return value ? number(key, *value) : null(key);
}

} // namespace vyx::ctl
