// vyxctl's JSON output: one object written as it is built, UTF-8 on the
// way out. Texts come from VYXService.dat, the registry and the event log,
// which hold 8-bit text in the ANSI code page: a text that is valid UTF-8 is
// kept as it is, and one that is not is converted from the ANSI code page
// (CP_ACP) as a whole. Where it cannot be (the code page is UTF-8 itself),
// every byte that is not part of a UTF-8 sequence is written as \u00XX of
// its number, so that what a program reads is always valid JSON and the
// byte can still be told.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyx::ctl {

// The JSON string literal of `text`, quotes included.
std::string jsonString(std::string_view text);
// `text` as UTF-8, read as jsonString reads it; a byte no code page
// converts is the character of its number.
std::string utf8Text(std::string_view text);

class JsonWriter {
  public:
    // Objects and arrays: begin, then members or items, then end.
    JsonWriter& beginObject(std::string_view key = {});
    JsonWriter& endObject();
    JsonWriter& beginArray(std::string_view key = {});
    JsonWriter& endArray();
    // A member (inside an object, with `key`) or an item (inside an array, key empty).
    JsonWriter& text(std::string_view key, std::string_view value);
    JsonWriter& number(std::string_view key, std::int64_t value);
    JsonWriter& boolean(std::string_view key, bool value);
    JsonWriter& null(std::string_view key);
    // Thousandths as a decimal number: 12500 is 12.5.
    JsonWriter& thousandths(std::string_view key, std::uint64_t value);
    JsonWriter& optionalText(std::string_view key, const std::optional<std::string>& value);
    JsonWriter& optionalNumber(std::string_view key, const std::optional<std::int64_t>& value);
    // The text so far; a whole document once every object and array is ended.
    const std::string& str() const { return out_; }

  private:
    void start(std::string_view key);
    void open(std::string_view key, char bracket);
    void close(char bracket);
    std::string out_;
    int depth_ = 0;
    bool first_ = true;
};

} // namespace vyx::ctl
