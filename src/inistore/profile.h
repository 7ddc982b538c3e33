// A parsed INI file in either of the store's formats.
//
// A Profile is built once from a file's bytes and never changes afterwards, so any number of
// threads may read one at once (it is shared as std::shared_ptr<const Profile>). Edits do not
// change it: they produce the bytes of the new file, which is then written and parsed anew.
//
// Application names, key names and values are byte strings carried in std::string_view. Names
// passed to lookups and edits are never empty and hold no NUL (the store checks that first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen {

enum class ProfileFormat : std::uint8_t { kText, kBinary };

enum class EditResult : std::uint8_t {
  kUnchanged,  ///< the file already holds what was asked; nothing to write
  kChanged,    ///< the new file's bytes were produced
  kRefused,    ///< the format cannot hold the change (too long for a binary profile)
};

class Profile {
 public:
  virtual ~Profile() = default;

  virtual ProfileFormat format() const = 0;

  /// The value of `key` in `application`, or nothing. Views into this profile.
  virtual std::optional<std::string_view> Find(std::string_view application,
                                               std::string_view key) const = 0;
  /// Application names, each once, in order of first occurrence.
  virtual std::vector<std::string_view> Applications() const = 0;
  /// Key names of `application`, each once, in order of first occurrence (empty when the
  /// application does not exist).
  virtual std::vector<std::string_view> Keys(std::string_view application) const = 0;

  /// The whole new file with `key` of `application` set to `value` (created as needed).
  virtual EditResult Put(std::string_view application, std::string_view key, std::string_view value,
                         std::string& out) const = 0;
  /// The whole new file without `key` of `application`.
  virtual EditResult DeleteKey(std::string_view application, std::string_view key,
                               std::string& out) const = 0;
  /// The whole new file without `application` and everything in it.
  virtual EditResult DeleteApplication(std::string_view application, std::string& out) const = 0;

  /// At least the size of the file that Put of a value of `value_size` bytes under these names
  /// writes, known before the value is built: a store checks its file-size limit with it before
  /// it allocates anything of the value's size. UINT64_MAX when the format cannot hold such an
  /// item at all.
  virtual std::uint64_t PutSizeBound(std::string_view application, std::string_view key,
                                     std::uint64_t value_size) const = 0;
  /// At least the size of the file that DeleteKey or DeleteApplication writes.
  virtual std::uint64_t DeleteSizeBound() const = 0;

  /// Approximate bytes of memory held, for the cache's budget.
  virtual std::size_t MemoryUsage() const = 0;
};

/// Recognises the format of a file's bytes and parses it. Returns nullptr when the bytes are
/// neither format: a NUL byte outside a valid binary profile, or a file that starts with
/// FFFFFFFF and fails the binary checks. Never reads outside `bytes`.
std::shared_ptr<const Profile> ParseProfile(std::string bytes);

}  // namespace morvalen
