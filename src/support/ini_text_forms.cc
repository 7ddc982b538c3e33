/*
 * Turns byte strings into text for the lines of an INI file and reads the special forms back.
 * ValueText, KeyText and SectionText keep text raw when nothing in it could be mistaken for
 * syntax, and otherwise use the quoted form that Encode writes; ValueText also writes some values
 * as u32: numbers. DecodeQuoted and ParseNumberForm undo these two forms, so a change to what one
 * side writes needs the matching change in the other.
 */
#include "support/ini_text_forms.h"

namespace morvalen::ini_text {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsPlainText(std::string_view text) {
  for (char c : text) {
    if (IsControl(c)) return false;
  }
  return true;
}

// Trim would strip blanks at the ends, so a text that has them must be quoted to keep them.
bool HasEdgeBlank(std::string_view text) {
  return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
}

std::string Encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "$'";
  // Three extra bytes cover the opening $' and the closing quote; escapes can still make the
  // string grow.
  out.reserve(bytes.size() + 3);
  for (char c : bytes) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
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
        if (IsControl(c)) {
          const auto u = static_cast<unsigned char>(c);
          out += "\\x";
          // Both digits are written even for small bytes, because DecodeQuoted reads exactly two:
          // 0x01 becomes \x01.
          out += kDigits[u >> 4];
          out += kDigits[u & 15];
        } else {
          out += c;
        }
    }
  }
  out += '\'';
  return out;
}

}  // namespace

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Expects pos just past the opening quote. On success pos moves past the closing quote; otherwise
// it stays, though out may already hold the part decoded so far. Output is appended, so earlier
// content of out remains.
Decoded DecodeQuoted(std::string_view text, std::size_t& pos, std::string& out) {
  std::size_t i = pos;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'') {
      pos = i + 1;
      return Decoded::kOk;
    }
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return Decoded::kInvalid;
    switch (text[i + 1]) {
      case '\\':
        out.push_back('\\');
        break;
      case '\'':
        out.push_back('\'');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x': {
        if (i + 3 >= text.size()) return Decoded::kInvalid;
        const int high = HexValue(text[i + 2]);
        const int low = HexValue(text[i + 3]);
        if (high < 0 || low < 0) return Decoded::kInvalid;
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two hex digits; the shared step after the switch skips the backslash and the
        // letter, four bytes in all.
        i += 2;
        break;
      }
      default:
        return Decoded::kInvalid;
    }
    i += 2;
  }
  return Decoded::kUnterminated;
}

bool ParseNumberForm(std::string_view text, std::uint32_t& number) {
  // The sizes allow one to ten digits after the prefix. Ten digits cannot overflow 64 bits, so the
  // range check after the loop sees the true value.
  if (!text.starts_with("u32:") || text.size() < 5 || text.size() > 14) return false;
  std::uint64_t value = 0;
  for (char c : text.substr(4)) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return false;
  number = static_cast<std::uint32_t>(value);
  return true;
}

std::string ValueText(std::string_view value) {
  // A plain text of four bytes, such as "abcd", stays text; one with a control byte is written as
  // a number.
  if (value.size() == 4 && !IsPlainText(value)) {
    std::uint32_t number = 0;
    // The first byte is the lowest: bytes 01 02 00 00 give 0x0201, which is 513.
    for (int i = 3; i >= 0; --i) {
      number = (number << 8) | static_cast<unsigned char>(value[static_cast<std::size_t>(i)]);
    }
    return "u32:" + std::to_string(number);
  }
  // Text that opens like a special form is quoted, or it would be read as that form: u32:7 becomes
  // $'u32:7', while u32:x stays raw.
  const bool raw = IsPlainText(value) && !HasEdgeBlank(value) && !value.starts_with("$'") &&
                   !(value.starts_with("u32:") && value.size() > 4 && IsDigit(value[4]));
  return raw ? std::string(value) : Encode(value);
}

std::string KeyText(std::string_view key) {
  // An "=" inside the key would split the line too early, so a=b becomes $'a=b'. The leading
  // characters tested would make the line look like a comment, a section or a quoted key.
  const bool raw = IsPlainText(key) && key.find('=') == std::string_view::npos &&
                   !HasEdgeBlank(key) && !key.starts_with(';') && !key.starts_with('#') &&
                   !key.starts_with('[') && !key.starts_with("$'");
  return raw ? std::string(key) : Encode(key);
}

std::string SectionText(std::string_view name) {
  // A "]" inside would close the header too soon, so a]b becomes [$'a]b']. A leading ";" or "#"
  // needs no quoting here, since the line starts with the bracket.
  const bool raw = IsPlainText(name) && name.find(']') == std::string_view::npos &&
                   !HasEdgeBlank(name) && !name.starts_with("$'");
  return "[" + (raw ? std::string(name) : Encode(name)) + "]";
}

}  // namespace morvalen::ini_text
