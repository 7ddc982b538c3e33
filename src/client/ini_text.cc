/*
 * Converts between sections of byte-string entries and INI text, in both directions. Writing joins
 * the section, key and value texts that the ini_text helpers produce. Reading cuts the text into
 * lines, lets ParseLine classify each one without context, and keeps the context (current section,
 * pairs already seen, line number) in ParseIniText. ParseLine's messages carry no position, so
 * ParseIniText adds it through LineError. The first bad line ends the read with an error, and the
 * entries gathered until then are not returned.
 */
#include "client/ini_text.h"

#include <cstdint>
#include <optional>
#include <set>

#include "support/ini_text_forms.h"

namespace morvalen::client {
namespace {

// Removed from the first line only; left in place, it would keep a header there from starting with
// '['.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

using ini_text::Decoded;
using ini_text::DecodeQuoted;
using ini_text::IsBlank;
using ini_text::Trim;

// Tests the opening only; decoding then starts at position 2, just past these two characters.
bool StartsEncoded(std::string_view text) { return text.starts_with("$'"); }

// The number form's value as its 4 little-endian bytes.
bool ParseNumberForm(std::string_view text, std::string& out) {
  // `out` is not touched unless the form matches.
  std::uint32_t number = 0;
  if (!ini_text::ParseNumberForm(text, number)) return false;
  out.clear();
  // Lowest byte first, whatever the host's byte order: 3560 is 0x0DE8 and gives E8 0D 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((number >> (8 * i)) & 0xFF);
  return true;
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
  // Comment marks count only as the first non-blank character, so a ';' or '#' further on belongs
  // to the key or value.
  if (line.empty() || line.front() == ';' || line.front() == '#') return parsed;
  if (line.front() == '[') {
    // The last ']' closes the header, so a raw name may hold that character itself: "[a]b]" names
    // a]b.
    const std::size_t close = line.rfind(']');
    if (close == 0 || close == std::string_view::npos) {
      return Error{ErrorKind::kInvalidArgument, "section header without ']'"};
    }
    const std::string_view name = Trim(line.substr(1, close - 1));
    if (StartsEncoded(name)) {
      std::size_t pos = 2;
      // The closing quote must also end the trimmed name; unlike a value, a header that starts
      // encoded has no fallback to its raw text.
      if (DecodeQuoted(name, pos, parsed.name) != Decoded::kOk || pos != name.size()) {
        return Error{ErrorKind::kInvalidArgument, "bad encoded section name"};
      }
    } else {
      parsed.name = name;
    }
    // Checked after trimming or decoding, so "[ ]" is refused as well as "[]".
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
  // An encoded key may hold '=' itself, so the separator is looked for behind the closing quote
  // and `equals` is not used: in $'a=b'=1 the first '=' is at index 3, the separator at index 6.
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
    // The first '=' splits a raw entry and later ones stay in the value: "Extra=a = b ; c" has the
    // value "a = b ; c".
    parsed.name = Trim(line.substr(0, equals));
  }
  if (parsed.name.empty()) return Error{ErrorKind::kInvalidArgument, "empty key"};
  // Blanks at both ends are lost here, so a value that needs them has to come in the encoded form,
  // as $' x' does.
  const std::string_view value = Trim(line.substr(after_key + 1));
  parsed.kind = ParsedLine::kEntry;
  if (StartsEncoded(value)) {
    std::size_t pos = 2;
    std::string decoded;
    // Only a bad escape is an error. Without a closing quote, or with text behind it, the value is
    // taken as typed: $'x' y stays those six characters.
    switch (DecodeQuoted(value, pos, decoded)) {
      case Decoded::kInvalid:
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
  // The fallback for everything that is not a special form. u32:4294967296 is one above the 32-bit
  // maximum, so it ends up here as plain text.
  parsed.value = value;
  return parsed;
}

}  // namespace

std::string SectionLine(std::string_view name) { return ini_text::SectionText(name); }

std::string EntryLine(std::string_view key, std::string_view value) {
  return ini_text::KeyText(key) + "=" + ini_text::ValueText(value);
}

std::string FormatIniText(const std::vector<IniSection>& sections) {
  std::string out;
  for (const IniSection& section : sections) {
    // `out` is empty only before the first header, so the blank line goes between sections and not
    // in front of them.
    if (!out.empty()) out += '\n';
    out += SectionLine(section.name) + '\n';
    for (const auto& [key, value] : section.entries) out += EntryLine(key, value) + '\n';
  }
  return out;
}

Result<std::vector<IniEntry>> ParseIniText(std::string_view text) {
  std::vector<IniEntry> entries;
  // Holds section and key together: the same key may occur in different sections, and a section
  // opened again later still knows its earlier keys.
  std::set<std::pair<std::string, std::string>> seen;
  // Has no value until the first header is read, which is how an entry above it is noticed.
  std::optional<std::string> section;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t newline = text.find('\n');
    // Without a further LF `newline` is npos and substr takes the rest, so a last line without a
    // line end is still read.
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // A CR belongs to the line end only when an LF follows it; at the very end of the text it
    // stays in the line.
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (number == 1 && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    // Comes before ParseLine, so a raw NUL is refused even inside a comment. An escaped \x00 is
    // still four ordinary characters here and passes.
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
        // Inserting fails for a pair that is already there, so the first value wins. The key is
        // copied into the set because the next line moves it into the entry.
        if (seen.emplace(*section, parsed->name).second) {
          entries.push_back(IniEntry{*section, std::move(parsed->name), std::move(parsed->value)});
        }
        break;
    }
  }
  return entries;
}

}  // namespace morvalen::client
