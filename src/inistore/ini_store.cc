#include "inistore/ini_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace morvalen {
namespace {

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool WritableName(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos;
}

// Looks an item up, building the NUL-separated list for empty names in `list`.
std::optional<std::string_view> Lookup(const Profile& profile, std::string_view application,
                                       std::string_view key, std::string& list) {
  if (application.find('\0') != std::string_view::npos ||
      key.find('\0') != std::string_view::npos) {
    return std::nullopt;  // no stored name holds a NUL
  }
  if (!application.empty() && !key.empty()) return profile.Find(application, key);
  const std::vector<std::string_view> names =
      application.empty() ? profile.Applications() : profile.Keys(application);
  if (names.empty()) return std::nullopt;
  list.clear();
  for (std::string_view name : names) {
    list.append(name);
    list.push_back('\0');
  }
  list.push_back('\0');
  return std::string_view(list);
}

}  // namespace

IniStore::IniStore(IniStoreOptions options)
    : options_(options),
      files_(options.ops != nullptr ? *options.ops : platform::SystemFileOps()),
      cache_(options.cache_bytes) {}

namespace {

// What a parse holds besides the file's bytes, per line of the file at most (the line table,
// the indexes of applications and keys, each entry's hash node), and for decoded quoted text.
constexpr std::size_t kParseBytesPerLine = 192;

// A parse and the budget's bytes it holds, which go back when its last user lets go of it.
struct CountedProfile {
  std::shared_ptr<const Profile> profile;
  MemoryReservation memory;
};

std::size_t Saturated(std::uint64_t bytes) {
  return bytes > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(bytes);
}

}  // namespace

bool IniStore::Settled(const platform::FileIdentity& identity, std::int64_t checked_at_ns) const {
  // The change time moves with every change, also one that sets the modification time back.
  const std::int64_t last_change = std::max(identity.mtime_ns, identity.ctime_ns);
  return checked_at_ns - last_change > options_.settled_ns;
}

std::shared_ptr<const Profile> IniStore::Load(int fd, const platform::FileIdentity& identity,
                                              std::int64_t checked_at_ns, std::size_t held) {
  if (std::shared_ptr<const Profile> cached = cache_.Find(identity)) return cached;
  MemoryBudget* budget = budget_.load(std::memory_order_acquire);
  // Small files are read as they always were: their memory is bounded by the connections.
  if (budget == nullptr || identity.size + 1 <= kSmallRequest / 2) {
    std::string bytes;
    if (files_.ReadAll(fd, options_.max_file_bytes, identity.size, bytes) != 0) return nullptr;
    const bool same_size = bytes.size() == identity.size;
    std::shared_ptr<const Profile> profile = ParseProfile(std::move(bytes));
    if (profile && same_size && Settled(identity, checked_at_ns)) cache_.Insert(identity, profile);
    return profile;
  }
  if (!Settled(identity, checked_at_ns)) return ReadAndParse(fd, identity, budget, held, false);
  return loads_.Get(identity, [&] { return ReadAndParse(fd, identity, budget, held, true); });
}

std::shared_ptr<const Profile> IniStore::ReadAndParse(int fd,
                                                      const platform::FileIdentity& identity,
                                                      MemoryBudget* budget, std::size_t held,
                                                      bool settled) {
  // First the bytes, whose number the identity tells; then the parse, whose cost depends on
  // the number of lines, known once the bytes are there.
  std::optional<MemoryReservation> memory =
      budget->Reserve(Saturated(identity.size + 1), MemoryBudget::Kind::Load, kWorkPatience, held);
  if (!memory) return nullptr;
  std::string bytes;
  if (files_.ReadAll(fd, options_.max_file_bytes, identity.size, bytes) != 0) return nullptr;
  const bool same_size = bytes.size() == identity.size;
  const std::size_t lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  const std::size_t parse =
      Saturated(std::uint64_t{lines + 1} * kParseBytesPerLine + std::uint64_t{bytes.size()} / 2);
  // More for a load already let in: served before requests that are not, as a line's growth is.
  std::optional<MemoryReservation> more =
      budget->Reserve(parse, MemoryBudget::Kind::Growth, kWorkPatience, held + memory->bytes());
  if (!more) return nullptr;
  memory->Absorb(std::move(*more));
  std::shared_ptr<const Profile> profile = ParseProfile(std::move(bytes));
  if (!profile) return nullptr;
  // The cache holds the parse without the budget's bytes: it is bounded by its own capacity.
  if (settled && same_size) cache_.Insert(identity, profile);
  memory->ShrinkTo(profile->MemoryUsage());
  auto counted = std::make_shared<CountedProfile>(CountedProfile{profile, std::move(*memory)});
  return std::shared_ptr<const Profile>(counted, counted->profile.get());
}

bool IniStore::MayOpen(const platform::FileIdentity& identity) const {
  const platform::ProtectedFiles* protection = protection_.load(std::memory_order_acquire);
  return protection == nullptr ||
         protection->AccessToFile(identity) != platform::ClientAccess::kNone;
}

namespace {

// Whether `looked` is a usable look at a regular file.
bool LookedAtFile(const platform::InspectedEntry* looked) {
  return looked != nullptr && looked->regular();
}

// Whether `opened` is the very file of the look (so the look's protection check holds for it).
bool SameFile(const platform::InspectedEntry* looked, const platform::FileIdentity& opened) {
  if (!LookedAtFile(looked)) return false;
  const platform::FileIdentity seen = looked->identity();
  return seen.device == opened.device && seen.inode == opened.inode;
}

}  // namespace

std::shared_ptr<const Profile> IniStore::Snapshot(const platform::FileLocation& location,
                                                  bool create,
                                                  const platform::InspectedEntry* looked,
                                                  platform::FileIdentity& version,
                                                  std::size_t held) {
  // A file that was parsed before and has not changed since needs no open and no read.
  if (LookedAtFile(looked)) {
    version = looked->identity();
    if (std::shared_ptr<const Profile> cached = cache_.Find(version)) return cached;
  } else if (platform::FileIdentity identity; files_.StatFile(location, identity) == 0) {
    if (!MayOpen(identity)) return nullptr;
    version = identity;
    if (std::shared_ptr<const Profile> cached = cache_.Find(identity)) return cached;
  }
  platform::OpenedFile opened;
  int error = 0;
  if (LookedAtFile(looked)) {
    error = create ? files_.CreateOrOpen(location, *looked, opened)
                   : files_.OpenForRead(location, *looked, opened);
  } else {
    error = create ? files_.CreateOrOpen(location, opened) : files_.OpenForRead(location, opened);
  }
  if (error != 0) return nullptr;
  // A file that replaced the one looked at is checked again.
  if (!SameFile(looked, opened.identity) && !MayOpen(opened.identity)) return nullptr;
  version = opened.identity;
  return Load(opened.fd.get(), opened.identity, opened.checked_at_ns, held);
}

bool IniStore::Touch(const platform::FileLocation& location,
                     const platform::InspectedEntry* looked) {
  if (LookedAtFile(looked)) return true;  // there, and checked by the caller
  platform::FileIdentity identity;
  if (files_.StatFile(location, identity) == 0) return MayOpen(identity);
  platform::OpenedFile opened;
  return files_.CreateOrOpen(location, opened) == 0 && MayOpen(opened.identity);
}

bool IniStore::Modify(const platform::FileLocation& location,
                      const platform::InspectedEntry* looked, const Edit& edit,
                      std::string& written, std::shared_ptr<const Profile>& unchanged,
                      std::size_t held) {
  platform::LockedFile locked;
  const int error = LookedAtFile(looked) ? files_.LockForUpdate(location, *looked, locked)
                                         : files_.LockForUpdate(location, locked);
  if (error != 0) return false;
  // Checked on the file as locked, so no rename between a command's checks and this change can
  // slip a protected file under the name.
  if (const platform::ProtectedFiles* protection = protection_.load(std::memory_order_acquire)) {
    if (protection->AccessToLocked(locked) != platform::ClientAccess::kFull) return false;
  }
  // The newest content, read under the lock: changes of other writers are kept.
  std::shared_ptr<const Profile> current =
      Load(locked.fd(), locked.identity(), locked.checked_at_ns(), held);
  if (!current) return false;
  std::string bytes;
  switch (edit(*current, bytes)) {
    case EditResult::kRefused:
      return false;
    case EditResult::kUnchanged:
      unchanged = std::move(current);
      return true;
    case EditResult::kChanged:
      break;
  }
  // The bound checked before the edit was generous; this is the exact size. A file that reading
  // would refuse is never written.
  if (bytes.size() > options_.max_file_bytes) return false;
  if (files_.Replace(locked, bytes, options_.durable) != 0) return false;
  written = std::move(bytes);
  return true;
}

INIHandle IniHandles::Register(const platform::FileLocation& location,
                               std::shared_ptr<const Profile> profile,
                               const platform::InspectedEntry* looked,
                               const platform::FileIdentity* version) {
  auto file = std::make_unique<OpenFile>();
  file->location = location;
  if (version != nullptr) file->version = *version;
  if (looked != nullptr) file->looked = *looked;
  file->read = profile != nullptr;
  file->profile = std::move(profile);
  INIHandle handle = next_handle_;
  while (handle == 0 || handles_.contains(handle)) ++handle;
  next_handle_ = handle + 1;
  handles_.emplace(handle, std::move(file));
  return handle;
}

IniHandles::OpenFile* IniHandles::Find(INIHandle handle) {
  const auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second.get();
}

INIHandle IniHandles::Open(const platform::FileLocation& location,
                           const platform::InspectedEntry* looked) {
  platform::FileIdentity version;
  std::shared_ptr<const Profile> profile =
      store_.Snapshot(location, false, looked, version, held_memory_);
  return profile ? Register(location, std::move(profile), nullptr, &version) : 0;
}

INIHandle IniHandles::Create(const platform::FileLocation& location,
                             const platform::InspectedEntry* looked) {
  platform::FileIdentity version;
  std::shared_ptr<const Profile> profile =
      store_.Snapshot(location, true, looked, version, held_memory_);
  return profile ? Register(location, std::move(profile), nullptr, &version) : 0;
}

INIHandle IniHandles::CreateForChange(const platform::FileLocation& location,
                                      const platform::InspectedEntry* looked) {
  return store_.Touch(location, looked) ? Register(location, nullptr, looked) : 0;
}

const platform::FileIdentity* IniHandles::Version(INIHandle handle) {
  const OpenFile* file = Find(handle);
  return file != nullptr && file->version ? &*file->version : nullptr;
}

bool IniHandles::Valid(INIHandle handle) const { return handle != 0 && handles_.contains(handle); }

void IniHandles::Close(INIHandle& handle) {
  if (handle != 0) handles_.erase(handle);
  handle = 0;
}

const Profile* IniHandles::Content(OpenFile& file) {
  if (!file.read) {
    platform::FileIdentity version;
    file.profile = store_.Snapshot(file.location, false, nullptr, version, held_memory_);
    if (file.profile) file.version = version;
    file.read = true;
  } else if (file.written) {
    // Parsed only when read: a change is often the last use of its handle.
    file.profile = ParseProfile(std::move(*file.written));
    file.written.reset();
  }
  return file.profile.get();
}

bool IniHandles::Read(INIHandle handle, std::string_view application, std::string_view key,
                      const std::function<void(std::string_view value)>& use) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return false;
  const Profile* profile = Content(*file);
  if (profile == nullptr) return false;
  std::string list;
  const std::optional<std::string_view> value = Lookup(*profile, application, key, list);
  if (!value) return false;
  use(*value);
  return true;
}

bool IniHandles::Modify(INIHandle handle, const IniStore::Edit& edit) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return false;
  std::string written;
  std::shared_ptr<const Profile> unchanged;
  const platform::InspectedEntry* looked = file->looked ? &*file->looked : nullptr;
  if (!store_.Modify(file->location, looked, edit, written, unchanged, held_memory_)) return false;
  file->looked.reset();  // the file changed: only its name tells what is there now
  file->version.reset();
  file->read = true;
  file->profile = std::move(unchanged);
  file->written.reset();
  if (!file->profile) file->written = std::move(written);
  return true;
}

bool IniHandles::Put(INIHandle handle, std::string_view application, std::string_view key,
                     std::span<const std::uint8_t> value) {
  if (!WritableName(application) || !WritableName(key)) return false;
  return Modify(handle, [&](const Profile& profile, std::string& out) {
    if (profile.PutSizeBound(application, key, value.size()) > store_.options_.max_file_bytes) {
      return EditResult::kRefused;
    }
    return profile.Put(application, key, AsText(value), out);
  });
}

bool IniHandles::Delete(INIHandle handle, std::string_view application, std::string_view key) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return false;
  // Nothing to delete: no stored name is empty or holds a NUL. Still only in an INI file.
  if (!WritableName(application) || key.find('\0') != std::string_view::npos) {
    return Content(*file) != nullptr;
  }
  return Modify(handle, [&](const Profile& profile, std::string& out) {
    if (profile.DeleteSizeBound() > store_.options_.max_file_bytes) return EditResult::kRefused;
    return key.empty() ? profile.DeleteApplication(application, out)
                       : profile.DeleteKey(application, key, out);
  });
}

bool IniHandles::Update(INIHandle handle, std::string_view application, std::string_view key,
                        const ValueUpdate& update) {
  if (!WritableName(application) || !WritableName(key)) return false;
  return Modify(handle, [&](const Profile& profile, std::string& out) {
    ValueUpdate::OldValue old;
    if (const std::optional<std::string_view> found = profile.Find(application, key)) {
      old = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(found->data()),
                                          found->size());
    }
    const std::optional<std::uint64_t> size = update.size(old);
    // Checked before the value exists: its size may come from a client's offset alone.
    if (!size || profile.PutSizeBound(application, key, *size) > store_.options_.max_file_bytes) {
      return EditResult::kRefused;
    }
    std::vector<std::uint8_t> value(static_cast<std::size_t>(*size), 0);
    update.fill(old, value);
    return profile.Put(application, key, AsText(value), out);
  });
}

void Olvaris_BEGIN() {}

INIHandle Olvaris_OpenINIFile(IniHandles& ini, const platform::FileLocation& file) {
  return ini.Open(file);
}

INIHandle Olvaris_CreateINIFile(IniHandles& ini, const platform::FileLocation& file) {
  return ini.Create(file);
}

bool Olvaris_INIValid(const IniHandles& ini, INIHandle handle) { return ini.Valid(handle); }

void Olvaris_CloseINIFile(IniHandles& ini, INIHandle& handle) { ini.Close(handle); }

bool Olvaris_ItemSize(IniHandles& ini, INIHandle handle, std::string_view application,
                      std::string_view key, std::uint32_t& size) {
  size = 0;
  std::size_t found_size = 0;
  const bool found = ini.Read(handle, application, key,
                              [&](std::string_view value) { found_size = value.size(); });
  // Values beyond 32 bits cannot be described; the file-size limit keeps them out anyway.
  if (!found || found_size > 0xFFFFFFFFu) return false;
  size = static_cast<std::uint32_t>(found_size);
  return true;
}

bool Olvaris_INIGetTrusted(IniHandles& ini, INIHandle handle, std::string_view application,
                           std::string_view key, std::span<std::uint8_t> buffer) {
  return ini.Read(handle, application, key, [&](std::string_view value) {
    std::copy_n(value.data(), std::min(buffer.size(), value.size()),
                reinterpret_cast<char*>(buffer.data()));
  });
}

bool Olvaris_INIGet(IniHandles& ini, INIHandle handle, std::string_view application,
                    std::string_view key, std::span<std::uint8_t> variable) {
  return ini.Read(handle, application, key, [&](std::string_view value) {
    const std::size_t n = std::min(variable.size(), value.size());
    std::copy_n(value.data(), n, reinterpret_cast<char*>(variable.data()));
    std::fill(variable.begin() + static_cast<std::ptrdiff_t>(n), variable.end(), 0);
  });
}

bool Olvaris_INIGetString(IniHandles& ini, INIHandle handle, std::string_view application,
                          std::string_view key, std::span<char> variable) {
  return ini.Read(handle, application, key, [&](std::string_view value) {
    const std::size_t n = std::min(variable.size(), value.size());
    std::copy_n(value.data(), n, reinterpret_cast<char*>(variable.data()));
    if (n < variable.size()) variable[n] = '\0';
  });
}

bool Olvaris_INIPut(IniHandles& ini, INIHandle handle, std::string_view application,
                    std::string_view key, std::span<const std::uint8_t> variable) {
  return ini.Put(handle, application, key, variable);
}

bool Olvaris_INIPutBinary(IniHandles& ini, INIHandle handle, std::string_view application,
                          std::string_view key, std::span<const std::uint8_t> value) {
  return ini.Put(handle, application, key, value);
}

bool Olvaris_INIDeleteKey(IniHandles& ini, INIHandle handle, std::string_view application,
                          std::string_view key) {
  return ini.Delete(handle, application, key);
}

bool Olvaris_INIUpdate(IniHandles& ini, INIHandle handle, std::string_view application,
                       std::string_view key, const ValueUpdate& update) {
  return ini.Update(handle, application, key, update);
}

}  // namespace morvalen
