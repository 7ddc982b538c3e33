// The INI store: opening, reading and changing INI files by handle.
//
// An IniStore is shared by the whole server: the confined file access, the cache of parsed files
// and the protection of the server's own files. Handles belong to an IniHandles, the open files
// of one user of the store (a connection, a start-up step), so that opening, reading and closing
// touch no table that other connections share.
//
// A handle names one open file. Reads on a handle see the file as it was when the handle was
// opened (or after the handle's own last change). Every change is a read-modify-write of the
// newest content of the file under its exclusive lock, written crash-safely (see
// platform/confined_files.h), so changes by other handles, threads or processes are never lost;
// a change is reported successful only once it is on disk.
//
// Empty names ask for lists: the value of an empty application name is the list of application
// names, each followed by a NUL, with one more NUL at the end; with an application and an empty
// key name, likewise the key names of that application. A list without names is a missing item.
// Deleting with an empty key name deletes the whole application; with an empty application name
// it deletes nothing. Empty names and names holding NUL cannot be written.
//
// Thread safety: an IniStore may be used from any number of threads at once, also on one file,
// each through an IniHandles of its own; an IniHandles is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inistore/profile.h"
#include "inistore/profile_cache.h"
#include "inistore/shared_loads.h"
#include "platform/confined_files.h"
#include "platform/protected_files.h"
#include "tasks/memory_budget.h"

namespace morvalen {

/// An open INI file; 0 means none.
using INIHandle = std::uint32_t;

/// Computes a new value from the current one (nullopt when the item does not exist), in two
/// steps, so that the store checks the new value's size against its file-size limit before
/// anything of that size is allocated.
struct ValueUpdate {
  using OldValue = std::optional<std::span<const std::uint8_t>>;
  /// The new value's size in bytes; nullopt abandons the change.
  std::function<std::optional<std::uint64_t>(OldValue old_value)> size;
  /// Fills the new value: `new_value` has the size that `size` gave, all bytes zero.
  std::function<void(OldValue old_value, std::span<std::uint8_t> new_value)> fill;
};

/// The file-size limit of the store that the server uses (256 MiB).
inline constexpr std::uint64_t kDefaultMaxFileBytes = std::uint64_t{256} << 20;

struct IniStoreOptions {
  /// Memory budget of the cache of parsed files.
  std::size_t cache_bytes = ProfileCache::kDefaultCapacity;
  /// Flush file and directory before a change counts as done. Only benchmarks turn this off.
  bool durable = true;
  /// Larger files are neither read nor written, so that memory stays bounded: a change whose
  /// file could grow past this is refused before anything of its size is allocated.
  std::uint64_t max_file_bytes = kDefaultMaxFileBytes;
  /// A file whose last change is more recent than this when it is read is not cached: a change
  /// within the same timestamp tick (2 s on some file systems) could otherwise go unnoticed.
  std::int64_t settled_ns = 3'000'000'000;
  /// The file-system seam; nullptr for the real system calls.
  platform::FileOps* ops = nullptr;
};

class IniHandles;

/// What the server shares among its connections: file access, cache, protection. Its members
/// may be called from any thread.
class IniStore {
 public:
  explicit IniStore(IniStoreOptions options = {});
  IniStore(const IniStore&) = delete;
  IniStore& operator=(const IniStore&) = delete;

  /// The confined access layer this store uses (to build FileLocations with).
  platform::ConfinedFiles& files() { return files_; }
  ProfileCache& cache() { return cache_; }
  /// From now on, files that `protection` keeps from clients are not opened, and files it makes
  /// read-only are not changed (nullptr: none). The server's own changes to its settings come
  /// before this call; call it before any client command runs.
  void SetProtectedFiles(const platform::ProtectedFiles* protection) {
    protection_.store(protection, std::memory_order_release);
  }
  /// From now on, reading and parsing a file larger than kSmallRequest / 2 takes its memory from
  /// `budget` (nullptr: none) as a Kind::Load, until the last user of the parse lets go of it;
  /// a load that cannot get it in time fails (the file cannot be opened). Loads of one settled
  /// version share one parse. Call it before any client command runs.
  void SetMemoryBudget(MemoryBudget* budget) { budget_.store(budget, std::memory_order_release); }

 private:
  friend class IniHandles;
  using Edit = std::function<EditResult(const Profile& profile, std::string& out)>;

  // The parse of the current version of the file at `location` (created empty first when
  // `create`), from the cache when it holds that version; nullptr when it is missing, cannot be
  // read, is not a regular file, is one clients may not reach, is too large, or is neither format.
  // `looked`, when it shows a regular file, is this command's look at `location`, already checked
  // against the protected files: a cached parse of that version needs no further system call.
  // `version` receives the identity of the version returned. `held`: budget bytes the caller
  // already holds for its command (see IniHandles::SetHeldMemory).
  std::shared_ptr<const Profile> Snapshot(const platform::FileLocation& location, bool create,
                                          const platform::InspectedEntry* looked,
                                          platform::FileIdentity& version, std::size_t held);
  // Makes sure a regular file that clients may reach is at `location`, creating an empty one;
  // reads nothing of it. `looked` as for Snapshot.
  bool Touch(const platform::FileLocation& location, const platform::InspectedEntry* looked);
  // The parse of the file open as `fd`: cached, shared (a settled version) or loaded now, within
  // the memory budget when one is set.
  std::shared_ptr<const Profile> Load(int fd, const platform::FileIdentity& identity,
                                      std::int64_t checked_at_ns, std::size_t held);
  // Reads and parses the file, taking the memory from `budget` for as long as the parse is held;
  // caches it when `settled` (and it did not change while it was read).
  std::shared_ptr<const Profile> ReadAndParse(int fd, const platform::FileIdentity& identity,
                                              MemoryBudget* budget, std::size_t held, bool settled);
  // Whether a version whose identity was taken at `checked_at_ns` is old enough that its identity
  // tells its content.
  bool Settled(const platform::FileIdentity& identity, std::int64_t checked_at_ns) const;
  // Read-modify-write under the file's exclusive lock: `edit` sees the newest content. On
  // success either `written` holds the bytes now on disk, or `unchanged` the profile as read
  // when there was nothing to write.
  bool Modify(const platform::FileLocation& location, const platform::InspectedEntry* looked,
              const Edit& edit, std::string& written, std::shared_ptr<const Profile>& unchanged,
              std::size_t held);
  // False when the file of `identity` is one that clients may not reach.
  bool MayOpen(const platform::FileIdentity& identity) const;

  const IniStoreOptions options_;
  std::atomic<const platform::ProtectedFiles*> protection_{nullptr};
  std::atomic<MemoryBudget*> budget_{nullptr};
  platform::ConfinedFiles files_;
  ProfileCache cache_;
  SharedLoads loads_;
};

/// The open files of one user of a store, by handle. Not thread-safe: used by one thread at a
/// time, as a connection's commands are. Whatever is still open goes when it is destroyed.
class IniHandles {
 public:
  explicit IniHandles(IniStore& store) : store_(store) {}
  IniHandles(const IniHandles&) = delete;
  IniHandles& operator=(const IniHandles&) = delete;

  IniStore& store() const { return store_; }

  /// Bytes of the store's memory budget that this user already holds for its current command
  /// (its line, its command's work): a load too large for the rest of the budget then runs once
  /// nobody else holds anything. Set by the user before each command.
  void SetHeldMemory(std::size_t bytes) { held_memory_ = bytes; }
  std::size_t heldMemory() const { return held_memory_; }

  /// Opens the existing INI file at `location`. 0 when it does not exist, cannot be read, is not
  /// a regular file, is too large, or is neither format. `looked` (optional) is the calling
  /// command's own look at `location` (ConfinedFiles::Inspect), checked against the protected
  /// files: it saves looking again. A file that changed since is found again by name.
  INIHandle Open(const platform::FileLocation& location,
                 const platform::InspectedEntry* looked = nullptr);
  /// Like Open, but creates an empty text file first when none exists.
  INIHandle Create(const platform::FileLocation& location,
                   const platform::InspectedEntry* looked = nullptr);
  /// Like Create, for a handle that is going to change the file: its content is read only when
  /// the change reads it under the file's lock (or when the handle is read first), so that a
  /// change reads the file once. A file of neither format is found then, and the change refused.
  /// Keeps `looked` for the change: use the handle within the same command.
  INIHandle CreateForChange(const platform::FileLocation& location,
                            const platform::InspectedEntry* looked = nullptr);
  bool Valid(INIHandle handle) const;
  /// The identity of the version of the file that reads on `handle` see: known for a handle that
  /// Open or Create gave, until the handle's own change; nullptr when not known (or no handle).
  const platform::FileIdentity* Version(INIHandle handle);
  /// Closes the handle and sets it to 0. Closing 0 or an unknown handle does nothing.
  void Close(INIHandle& handle);

  /// The value of an item (or a list, for empty names): calls `use` with its bytes and returns
  /// true, or returns false when the item does not exist.
  bool Read(INIHandle handle, std::string_view application, std::string_view key,
            const std::function<void(std::string_view value)>& use);

  /// Sets the value (creating application and key as needed). True once the change is on disk
  /// (or the value was already there). False, writing nothing, when the file could grow past
  /// max_file_bytes (each byte of the value counted as its longest encoded form), when its
  /// owner has no write permission (whoever this process runs as), or when writing failed.
  bool Put(INIHandle handle, std::string_view application, std::string_view key,
           std::span<const std::uint8_t> value);
  /// Deletes a key, or with an empty key the whole application. True when the item is gone from
  /// the disk (also when it never existed). Refused like Put (a binary profile whose records
  /// share bytes may grow when it is written compacted).
  bool Delete(INIHandle handle, std::string_view application, std::string_view key);
  /// Read-modify-write of one value under the file's exclusive lock: `update` sees the newest
  /// value on disk. True once the new value is on disk; refused like Put, checked with the size
  /// `update` gives before the value is allocated.
  bool Update(INIHandle handle, std::string_view application, std::string_view key,
              const ValueUpdate& update);

 private:
  struct OpenFile {
    platform::FileLocation location;
    std::optional<platform::InspectedEntry> looked;  // the opening command's look, for its change
    std::optional<platform::FileIdentity> version;   // of `profile`, when known
    std::shared_ptr<const Profile> profile;          // the content, when parsed
    std::optional<std::string> written;              // this handle's last change, parsed when read
    bool read = false;                               // `profile` or `written` holds the content
  };

  INIHandle Register(const platform::FileLocation& location, std::shared_ptr<const Profile> profile,
                     const platform::InspectedEntry* looked = nullptr,
                     const platform::FileIdentity* version = nullptr);
  OpenFile* Find(INIHandle handle);
  // The content as this handle sees it, read or parsed now if need be; nullptr when unreadable.
  const Profile* Content(OpenFile& file);
  bool Modify(INIHandle handle, const IniStore::Edit& edit);

  IniStore& store_;
  std::size_t held_memory_ = 0;
  std::unordered_map<INIHandle, std::unique_ptr<OpenFile>> handles_;
  INIHandle next_handle_ = 1;
};

// The store's functions as the commands call them: each works on the handles of the caller's
// IniHandles (a connection's own), and through it on the server's store.

/// Sets the store up; may be called any number of times, from any thread. The store needs no
/// process-wide set-up: each server makes its own.
void Olvaris_BEGIN();
/// Opens an existing INI file: its handle, or 0.
INIHandle Olvaris_OpenINIFile(IniHandles& ini, const platform::FileLocation& file);
/// Creates an empty INI file (or opens the one that appeared meanwhile): its handle, or 0.
INIHandle Olvaris_CreateINIFile(IniHandles& ini, const platform::FileLocation& file);
/// True for a handle of an open file; false for 0.
bool Olvaris_INIValid(const IniHandles& ini, INIHandle handle);
/// Closes the file; the variable becomes 0.
void Olvaris_CloseINIFile(IniHandles& ini, INIHandle& handle);
/// True when the item exists, with its byte count in `size`; otherwise `size` is 0.
bool Olvaris_ItemSize(IniHandles& ini, INIHandle handle, std::string_view application,
                      std::string_view key, std::uint32_t& size);
/// Copies the first buffer.size() bytes of the value (fewer when it is shorter). True when found.
bool Olvaris_INIGetTrusted(IniHandles& ini, INIHandle handle, std::string_view application,
                           std::string_view key, std::span<std::uint8_t> buffer);
/// Copies the value into `variable`: its first variable.size() bytes, the rest of the variable
/// zeroed when the value is shorter. True when found, whatever its size.
bool Olvaris_INIGet(IniHandles& ini, INIHandle handle, std::string_view application,
                    std::string_view key, std::span<std::uint8_t> variable);
/// Copies a text value into `variable` (32 characters for the callers), NUL-terminated when
/// shorter than the variable. True when found, also when the text is longer.
bool Olvaris_INIGetString(IniHandles& ini, INIHandle handle, std::string_view application,
                          std::string_view key, std::span<char> variable);
/// All of `variable`'s bytes become the value. True once on disk.
bool Olvaris_INIPut(IniHandles& ini, INIHandle handle, std::string_view application,
                    std::string_view key, std::span<const std::uint8_t> variable);
/// Exactly value.size() bytes become the value (none: an empty value). True once on disk; false
/// when the file stays as it was (no access, disk full, too large for a binary profile, an empty
/// or NUL-holding name).
bool Olvaris_INIPutBinary(IniHandles& ini, INIHandle handle, std::string_view application,
                          std::string_view key, std::span<const std::uint8_t> value);
/// Removes the item (see IniStore::Delete). True when it is gone from the disk.
bool Olvaris_INIDeleteKey(IniHandles& ini, INIHandle handle, std::string_view application,
                          std::string_view key);
/// Read-modify-write of one value under the file's lock (see IniStore::Update).
bool Olvaris_INIUpdate(IniHandles& ini, INIHandle handle, std::string_view application,
                       std::string_view key, const ValueUpdate& update);

}  // namespace morvalen
