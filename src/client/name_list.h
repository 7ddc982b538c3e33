// The value an empty application or key name stands for: a list of names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvalen::client {

/// Splits a name-list value: each name followed by a NUL byte, and one more NUL at the end.
/// Tolerant of a missing final NUL or a missing terminator of the last name; empty names (which
/// the list cannot hold) are dropped. An empty value is an empty list.
std::vector<std::string> ParseNameList(std::string_view value);

/// The value ParseNameList reads back as `names` (names must be non-empty and hold no NUL).
std::string FormatNameList(const std::vector<std::string>& names);

}  // namespace morvalen::client
