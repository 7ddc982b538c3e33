/*
 * Resolves paths through realpath(3), falling back to the directory plus last component when the
 * whole path does not resolve, and tests containment on the results.
 */
#include "platform/real_path.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace morvalen::platform {
namespace {

std::optional<std::string> Resolve(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

std::optional<std::string> RealPathOf(const std::string& path) {
  if (auto whole = Resolve(path)) return whole;
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto directory = Resolve(slash == 0 ? "/" : path.substr(0, slash));
  if (!directory) return std::nullopt;
  // Only the root comes back with a trailing slash: "/new" joins "/" directly, while "/srv/new"
  // needs one added after "/srv".
  if (directory->back() != '/') *directory += '/';
  return *directory + name;
}

bool IsAtOrBelow(const std::string& inner, const std::string& root) {
  if (root == "/") return true;
  // The character after the prefix must be a slash, or "/srv/database" would count as below
  // "/srv/data".
  return inner.starts_with(root) && (inner.size() == root.size() || inner[root.size()] == '/');
}

}  // namespace morvalen::platform
