/*
 * Converts between a list of names and one value in which NUL bytes end each name and the list.
 */
#include "client/name_list.h"

namespace morvalen::client {

std::vector<std::string> ParseNameList(std::string_view value) {
  std::vector<std::string> names;
  while (!value.empty()) {
    const std::size_t end = value.find('\0');
    const std::string_view name = value.substr(0, end);
    // Also drops the empty piece in front of the closing NUL, so the value a, NUL, NUL gives only
    // "a".
    if (!name.empty()) names.emplace_back(name);
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return names;
}

std::string FormatNameList(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    out += name;
    out += '\0';
  }
  // Written even without names, so an empty list is a single NUL rather than an empty value.
  out += '\0';
  return out;
}

}  // namespace morvalen::client
