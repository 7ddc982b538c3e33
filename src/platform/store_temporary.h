// The names of the INI store's temporary files, and the removal of those that a crash left.
//
// A replacement writes the new content to a temporary file beside its target and renames it over
// the target. The temporary name is hidden (a leading dot) and recognisable (".store-tmp" at the
// end), so that listings leave it out, and holds 16 random hexadecimal digits, created with
// O_EXCL: no client can predict the name, so nothing a client creates beforehand (a file or a
// directory of any name) can stop a write. Temporary files are created and removed only under the
// target's exclusive lock; one of the target's found while holding that lock was left by a crash.
// A crash leaves them only for a later process to find, so each process searches a target's
// directory for them once (the first time it changes the target), not at every change: a search
// reads the whole directory, which in a directory of 10,000 files costs about as much as the
// change itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/file_ops.h"
#include "support/mutex.h"
#include "support/thread_annotations.h"

namespace morvalen::platform {

/// A fresh temporary name for the file `target` (one component): "." + `target` + "." + 16 random
/// hexadecimal digits + ".store-tmp"; for a target too long for that, a prefix of it and a hash
/// of the whole name take its place. Never longer than 255 bytes.
std::string RandomTemporaryName(std::string_view target);

/// True for a name of the store's temporary form (a leading dot and ".store-tmp" at the end).
bool IsTemporaryName(std::string_view name);

/// True when `name` is a temporary name of `target`: one that RandomTemporaryName gives for it,
/// or the fixed name ("." + `target` + ".store-tmp") that earlier versions used.
bool IsTemporaryNameOf(std::string_view target, std::string_view name);

/// Removes the temporary files of `target` from the directory `dirfd` (one pass over the
/// directory; directories stay). Call only while holding the target's exclusive lock: then no
/// writer of the store is using any of them. False when the directory could not be read to its
/// end or a temporary file could not be removed.
bool RemoveStaleTemporaries(FileOps& ops, int dirfd, std::string_view target);

/// The targets whose directories one user of the store (a process's store, typically) has
/// searched for stale temporary files already. Thread-safe. Bounded: it remembers at most
/// kMaxRemembered targets (by a hash of directory identity and name) and then starts afresh, so
/// a forgotten target is only searched again.
class TemporarySweeps {
 public:
  static constexpr std::size_t kMaxRemembered = 16384;

  /// True, remembering it, when the target `name` in the directory of identity `device`,
  /// `inode` has not been searched yet: the caller searches it now.
  bool Claim(std::uint64_t device, std::uint64_t inode, std::string_view name);
  /// Makes the next Claim of the target true again (its search failed, or a temporary file of
  /// it may have been left behind).
  void Forget(std::uint64_t device, std::uint64_t inode, std::string_view name);

 private:
  static std::uint64_t Key(std::uint64_t device, std::uint64_t inode, std::string_view name);

  Mutex mutex_;
  std::unordered_set<std::uint64_t> swept_ GUARDED_BY(mutex_);
};

}  // namespace morvalen::platform
