#include "fscmd/path_resolution.h"

#include <algorithm>
#include <string>

namespace morvalen {

bool ResolvePath(const Field& base, Field& name, Field& result) {
  const bool name_cut = name.cut();
  std::string_view name_text = name.View();
  bool pending_separator = false;
  if (!name_text.empty() && IsPathSeparator(name_text.back())) {
    name_text.remove_suffix(1);
    name.Assign(name_text);
    if (name_cut) name.MarkCut();
    pending_separator = true;
  }

  const std::string_view base_text = base.View();
  std::string combined(base_text);
  if (name_text.empty()) {
    // The base itself (a lone separator asks for one more "\" after it).
  } else if (base_text.empty() || (name_text.size() > 1 && name_text[1] == ':')) {
    combined = name_text;
  } else if (IsPathSeparator(name_text[0])) {
    combined = base_text.substr(0, 2);
    combined += name_text;
  } else if (name_text == ".") {
    pending_separator = false;
  } else if (name_text == "..") {
    // Drop the last component and the separator before it. At a drive root nothing is left,
    // which with the separator put back is the virtual root; the virtual root stays itself.
    std::size_t k = combined.size() - 1;
    if (IsPathSeparator(combined[k]) && k > 0) --k;
    while (k > 0 && !IsPathSeparator(combined[k])) --k;
    combined.resize(combined.size() <= 1 ? 0 : k);
    pending_separator = true;
  } else {
    combined += name_text;
  }
  if (pending_separator) combined += '\\';

  result.Assign(combined);
  // A path made from a cut one names some other place just as much.
  if (name_cut || base.cut()) result.MarkCut();
  return result.size() <= 1;
}

void JoinDirectoryName(const Field& base, const Field& name, Field& result) {
  const std::string_view text = name.View();
  std::string joined(base.View());
  if (base.empty() || (text.size() > 1 && text[1] == ':')) {
    joined = text;
  } else if (!text.empty() && IsPathSeparator(text.front())) {
    joined.resize(std::min<std::size_t>(joined.size(), 2));  // keep the drive designator
    joined += text;
  } else {
    joined += text;
  }
  result.Assign(joined);
}

bool HoldsControlByte(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

void ResolvePathInPlace(const Field& base, Field& name) {
  Field result;
  ResolvePath(base, name, result);
  name = result;
}

}  // namespace morvalen
