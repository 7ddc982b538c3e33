// The textual forms of names and values in a text INI file: raw text, the encoded string
// $'...', and the number form u32:N. Shared by the store, which reads and writes such files, and
// by the client, which prints and reads INI text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvalen::ini_text {

/// Space and tab: what is trimmed around names and values.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

/// Bytes below 0x20 and DEL.
constexpr bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

/// `text` without leading and trailing blanks.
std::string_view Trim(std::string_view text);

enum class Decoded : std::uint8_t {
  kOk,            ///< a closing quote was found
  kInvalid,       ///< an escape other than \\ \' \n \r \t \xHH
  kUnterminated,  ///< the text ended before the closing quote
};

/// Decodes the encoded string whose body starts at text[pos] (just after "$'") and may run to
/// the end of `text`. On kOk, `pos` is just past the closing quote and the bytes were appended to
/// `out`; otherwise `pos` is unchanged and `out` may hold a part of them.
Decoded DecodeQuoted(std::string_view text, std::size_t& pos, std::string& out);

/// Reads the number form: "u32:" and 1 to 10 digits, at most 4294967295, filling all of `text`.
bool ParseNumberForm(std::string_view text, std::uint32_t& number);

/// How a value is written: the number form when it is exactly 4 bytes and not plain text; raw
/// when that reads back identical; else encoded. Empty gives empty.
std::string ValueText(std::string_view value);

/// How a key is written: raw when that reads back identical, else encoded.
std::string KeyText(std::string_view key);

/// A section header line's text, brackets included: the name raw when that reads back identical,
/// else encoded.
std::string SectionText(std::string_view name);

}  // namespace morvalen::ini_text
