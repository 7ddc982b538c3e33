#include "client/ini_text.h"

#include <cstdint>
#include <optional>
#include <set>

namespace morvalen::client {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsPlainText(std::string_view text) {
  for (char c : text) {
    if (IsControl(c)) return false;
  }
  return true;
}
bool HasEdgeBlank(std::string_view text) {
  return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
}
bool StartsEncoded(std::string_view text) { return text.starts_with("$'"); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "$'";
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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class Decoded { kOk, kBadEscape, kUnterminated };

// Decodes the encoded string whose body starts at `text[pos]` (just after "$'"). On kOk, `pos`
// is just past the closing quote.
Decoded DecodeQuoted(std::string_view text, std::size_t& pos, std::string& out) {
  std::size_t i = pos;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'') {
      pos = i + 1;
      return Decoded::kOk;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return Decoded::kBadEscape;
    switch (text[i + 1]) {
      case '\\':
        out += '\\';
        break;
      case '\'':
        out += '\'';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        if (i + 3 >= text.size()) return Decoded::kBadEscape;
        const int high = HexValue(text[i + 2]);
        const int low = HexValue(text[i + 3]);
        if (high < 0 || low < 0) return Decoded::kBadEscape;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return Decoded::kBadEscape;
    }
    i += 2;
  }
  return Decoded::kUnterminated;
}

// "u32:" and 1 to 10 digits, at most 4294967295, filling all of `text`.
bool ParseNumberForm(std::string_view text, std::string& out) {
  if (!text.starts_with("u32:") || text.size() < 5 || text.size() > 14) return false;
  std::uint64_t value = 0;
  for (char c : text.substr(4)) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return false;
  out.clear();
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return true;
}

std::string ValueText(std::string_view value) {
  if (value.size() == 4 && !IsPlainText(value)) {
    std::uint32_t number = 0;
    for (int i = 3; i >= 0; --i) {
      number = (number << 8) | static_cast<unsigned char>(value[static_cast<std::size_t>(i)]);
    }
    return "u32:" + std::to_string(number);
  }
  const bool raw = IsPlainText(value) && !HasEdgeBlank(value) && !StartsEncoded(value) &&
                   !(value.starts_with("u32:") && value.size() > 4 && IsDigit(value[4]));
  return raw ? std::string(value) : Encode(value);
}

std::string KeyText(std::string_view key) {
  const bool raw = IsPlainText(key) && key.find('=') == std::string_view::npos &&
                   !HasEdgeBlank(key) && !key.starts_with(';') && !key.starts_with('#') &&
                   !key.starts_with('[') && !StartsEncoded(key);
  return raw ? std::string(key) : Encode(key);
}

Error LineError(std::size_t number, std::string_view what) {
  return Error{ErrorKind::kInvalidArgument,
               "line " + std::to_string(number) + ": " + std::string(what)};
}

// What one line of INI text is.
struct ParsedLine {
  enum Kind { kSkip, kHeader, kEntry } kind = kSkip;
  std::string name;   // section name or key
  std::string value;  // value of an entry
};

// Classifies `line` (without its line end); an error message when it is none of the kinds.
Result<ParsedLine> ParseLine(std::string_view line) {
  ParsedLine parsed;
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (line.empty() || line.front() == ';' || line.front() == '#') return parsed;
  if (line.front() == '[') {
    const std::size_t close = line.rfind(']');
    if (close == 0 || close == std::string_view::npos) {
      return Error{ErrorKind::kInvalidArgument, "section header without ']'"};
    }
    const std::string_view name = Trim(line.substr(1, close - 1));
    if (StartsEncoded(name)) {
      std::size_t pos = 2;
      if (DecodeQuoted(name, pos, parsed.name) != Decoded::kOk || pos != name.size()) {
        return Error{ErrorKind::kInvalidArgument, "bad encoded section name"};
      }
    } else {
      parsed.name = name;
    }
    if (parsed.name.empty()) return Error{ErrorKind::kInvalidArgument, "empty section name"};
    parsed.kind = ParsedLine::kHeader;
    return parsed;
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    return Error{ErrorKind::kInvalidArgument,
                 "neither an entry (key=value), a section header, "
                 "a comment nor a blank line"};
  }
  std::size_t after_key;
  if (StartsEncoded(line)) {
    std::size_t pos = 2;
    if (DecodeQuoted(line, pos, parsed.name) != Decoded::kOk) {
      return Error{ErrorKind::kInvalidArgument, "bad encoded key"};
    }
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos == line.size() || line[pos] != '=') {
      return Error{ErrorKind::kInvalidArgument, "no '=' after the encoded key"};
    }
    after_key = pos;
  } else {
    after_key = equals;
    parsed.name = Trim(line.substr(0, equals));
  }
  if (parsed.name.empty()) return Error{ErrorKind::kInvalidArgument, "empty key"};
  const std::string_view value = Trim(line.substr(after_key + 1));
  parsed.kind = ParsedLine::kEntry;
  if (StartsEncoded(value)) {
    std::size_t pos = 2;
    std::string decoded;
    switch (DecodeQuoted(value, pos, decoded)) {
      case Decoded::kBadEscape:
        return Error{ErrorKind::kInvalidArgument, "bad escape in an encoded value"};
      case Decoded::kOk:
        if (pos == value.size()) {
          parsed.value = std::move(decoded);
          return parsed;
        }
        break;  // not standing alone: the text itself
      case Decoded::kUnterminated:
        break;
    }
  } else if (ParseNumberForm(value, parsed.value)) {
    return parsed;
  }
  parsed.value = value;
  return parsed;
}

}  // namespace

std::string SectionLine(std::string_view name) {
  const bool raw = IsPlainText(name) && name.find(']') == std::string_view::npos &&
                   !HasEdgeBlank(name) && !StartsEncoded(name);
  return "[" + (raw ? std::string(name) : Encode(name)) + "]";
}

std::string EntryLine(std::string_view key, std::string_view value) {
  return KeyText(key) + "=" + ValueText(value);
}

std::string FormatIniText(const std::vector<IniSection>& sections) {
  std::string out;
  for (const IniSection& section : sections) {
    if (!out.empty()) out += '\n';
    out += SectionLine(section.name) + '\n';
    for (const auto& [key, value] : section.entries) out += EntryLine(key, value) + '\n';
  }
  return out;
}

Result<std::vector<IniEntry>> ParseIniText(std::string_view text) {
  std::vector<IniEntry> entries;
  std::set<std::pair<std::string, std::string>> seen;
  std::optional<std::string> section;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (number == 1 && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    if (line.find('\0') != std::string_view::npos) return LineError(number, "NUL byte");
    Result<ParsedLine> parsed = ParseLine(line);
    if (!parsed) return LineError(number, parsed.error().message);
    switch (parsed->kind) {
      case ParsedLine::kSkip:
        break;
      case ParsedLine::kHeader:
        section = std::move(parsed->name);
        break;
      case ParsedLine::kEntry:
        if (!section) return LineError(number, "entry before the first section header");
        if (seen.emplace(*section, parsed->name).second) {
          entries.push_back(IniEntry{*section, std::move(parsed->name), std::move(parsed->value)});
        }
        break;
    }
  }
  return entries;
}

}  // namespace morvalen::client
