// INI text: what `dump` writes and `load` reads.
//
// The text format is the one the server's store keeps for text files: "[name]" section headers,
// "key=value" entries, ";" and "#" comments, blank lines. A value that would not read back
// identical as plain text is written as a "u32:N" number (exactly four bytes that are not plain
// text) or as an encoded string $'...' with the escapes \\ \' \n \r \t \xHH; names likewise, so
// that any bytes survive a dump and a load.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/result.h"

namespace morvalen::client {

/// One value of an INI file: application (section), key and value bytes.
struct IniEntry {
  std::string application;
  std::string key;
  std::string value;
  bool operator==(const IniEntry&) const = default;
};

/// A section with its entries in order, as `dump` writes it.
struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;  ///< key, value
};

/// The header line of a section, without line end: "[name]" or "[$'...']".
std::string SectionLine(std::string_view name);
/// An entry line without line end: key "=" value, each raw when it reads back identical.
std::string EntryLine(std::string_view key, std::string_view value);

/// The whole text of `sections`: each header, its entries, a blank line between sections; every
/// line ends with LF.
std::string FormatIniText(const std::vector<IniSection>& sections);

/// Reads INI text into its entries, in file order. A section that occurs more than once
/// contributes all its entries; where a key occurs twice in a section the first occurrence counts
/// (later ones are skipped). Lines may end in LF or CR LF; a UTF-8 byte-order mark is skipped.
/// Fails (kInvalidArgument, message "line N: ...") on a line that is neither blank, comment,
/// header nor entry, an entry before the first section or under "[]", a bad escape, or a NUL byte:
/// a text that cannot be applied exactly is refused whole.
Result<std::vector<IniEntry>> ParseIniText(std::string_view text);

}  // namespace morvalen::client
