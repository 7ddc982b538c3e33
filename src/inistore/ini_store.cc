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

std::shared_ptr<const Profile> IniStore::Load(int fd, const platform::FileIdentity& identity,
                                              std::int64_t checked_at_ns) {
  if (std::shared_ptr<const Profile> cached = cache_.Find(identity)) return cached;
  std::string bytes;
  if (files_.ReadAll(fd, options_.max_file_bytes, identity.size, bytes) != 0) return nullptr;
  const bool same_size = bytes.size() == identity.size;
  std::shared_ptr<const Profile> profile = ParseProfile(std::move(bytes));
  // The change time moves with every change, also one that sets the modification time back.
  const std::int64_t last_change = std::max(identity.mtime_ns, identity.ctime_ns);
  if (profile && same_size && checked_at_ns - last_change > options_.settled_ns) {
    cache_.Insert(identity, profile);
  }
  return profile;
}

INIHandle IniStore::Register(const platform::FileLocation& location,
                             std::shared_ptr<const Profile> profile) {
  auto file = std::make_shared<OpenFile>();
  file->location = location;
  file->profile = std::move(profile);
  const std::lock_guard<std::mutex> lock(handles_mutex_);
  INIHandle handle = next_handle_;
  while (handle == 0 || handles_.contains(handle)) ++handle;
  next_handle_ = handle + 1;
  handles_.emplace(handle, std::move(file));
  return handle;
}

std::shared_ptr<IniStore::OpenFile> IniStore::Find(INIHandle handle) const {
  const std::lock_guard<std::mutex> lock(handles_mutex_);
  const auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

bool IniStore::MayOpen(const platform::FileIdentity& identity) const {
  const platform::ProtectedFiles* protection = protection_.load(std::memory_order_acquire);
  return protection == nullptr ||
         protection->AccessToFile(identity) != platform::ClientAccess::kNone;
}

INIHandle IniStore::OpenCached(const platform::FileLocation& location) {
  // A file that was parsed before and has not changed since needs no open and no read.
  platform::FileIdentity identity;
  if (files_.StatFile(location, identity) != 0) return 0;
  if (!MayOpen(identity)) return 0;
  std::shared_ptr<const Profile> cached = cache_.Find(identity);
  return cached ? Register(location, std::move(cached)) : 0;
}

INIHandle IniStore::Open(const platform::FileLocation& location) {
  if (const INIHandle handle = OpenCached(location); handle != 0) return handle;
  platform::OpenedFile opened;
  if (files_.OpenForRead(location, opened) != 0 || !MayOpen(opened.identity)) return 0;
  std::shared_ptr<const Profile> profile =
      Load(opened.fd.get(), opened.identity, opened.checked_at_ns);
  return profile ? Register(location, std::move(profile)) : 0;
}

INIHandle IniStore::Create(const platform::FileLocation& location) {
  if (const INIHandle handle = OpenCached(location); handle != 0) return handle;
  platform::OpenedFile opened;
  if (files_.CreateOrOpen(location, opened) != 0 || !MayOpen(opened.identity)) return 0;
  std::shared_ptr<const Profile> profile =
      Load(opened.fd.get(), opened.identity, opened.checked_at_ns);
  return profile ? Register(location, std::move(profile)) : 0;
}

bool IniStore::Valid(INIHandle handle) const { return handle != 0 && Find(handle) != nullptr; }

void IniStore::Close(INIHandle& handle) {
  if (handle != 0) {
    const std::lock_guard<std::mutex> lock(handles_mutex_);
    handles_.erase(handle);
  }
  handle = 0;
}

bool IniStore::Read(INIHandle handle, std::string_view application, std::string_view key,
                    const std::function<void(std::string_view value)>& use) {
  const std::shared_ptr<OpenFile> file = Find(handle);
  if (!file) return false;
  std::shared_ptr<const Profile> profile;
  {
    const std::lock_guard<std::mutex> lock(file->mutex);
    if (!file->profile) {
      // Parsed only when read: a change is often the last use of its handle.
      file->profile = ParseProfile(std::move(file->written));
      file->written.clear();
    }
    profile = file->profile;
  }
  if (!profile) return false;
  std::string list;
  const std::optional<std::string_view> value = Lookup(*profile, application, key, list);
  if (!value) return false;
  use(*value);
  return true;
}

bool IniStore::Modify(INIHandle handle, const Edit& edit) {
  const std::shared_ptr<OpenFile> file = Find(handle);
  if (!file) return false;
  const std::lock_guard<std::mutex> handle_lock(file->mutex);
  platform::LockedFile locked;
  if (files_.LockForUpdate(file->location, locked) != 0) return false;
  // Checked on the file as locked, so no rename between a command's checks and this change can
  // slip a protected file under the name.
  if (const platform::ProtectedFiles* protection = protection_.load(std::memory_order_acquire)) {
    if (protection->AccessToFile(locked.identity()) != platform::ClientAccess::kFull ||
        protection->AccessToEntry(locked.dir_fd(), locked.name()) !=
            platform::ClientAccess::kFull) {
      return false;
    }
  }
  // The newest content, read under the lock: changes of other writers are kept.
  std::shared_ptr<const Profile> current =
      Load(locked.fd(), locked.identity(), locked.checked_at_ns());
  if (!current) return false;
  std::string bytes;
  switch (edit(*current, bytes)) {
    case EditResult::kRefused:
      return false;
    case EditResult::kUnchanged:
      file->profile = std::move(current);
      return true;
    case EditResult::kChanged:
      break;
  }
  // The bound checked before the edit was generous; this is the exact size. A file that reading
  // would refuse is never written.
  if (bytes.size() > options_.max_file_bytes) return false;
  if (files_.Replace(locked, bytes, options_.durable) != 0) return false;
  file->profile = nullptr;
  file->written = std::move(bytes);
  return true;
}

bool IniStore::Put(INIHandle handle, std::string_view application, std::string_view key,
                   std::span<const std::uint8_t> value) {
  if (!WritableName(application) || !WritableName(key)) return false;
  return Modify(handle, [&](const Profile& profile, std::string& out) {
    if (profile.PutSizeBound(application, key, value.size()) > options_.max_file_bytes) {
      return EditResult::kRefused;
    }
    return profile.Put(application, key, AsText(value), out);
  });
}

bool IniStore::Delete(INIHandle handle, std::string_view application, std::string_view key) {
  if (!Valid(handle)) return false;
  // Nothing to delete: no stored name is empty or holds a NUL.
  if (!WritableName(application) || key.find('\0') != std::string_view::npos) return true;
  return Modify(handle, [&](const Profile& profile, std::string& out) {
    if (profile.DeleteSizeBound() > options_.max_file_bytes) return EditResult::kRefused;
    return key.empty() ? profile.DeleteApplication(application, out)
                       : profile.DeleteKey(application, key, out);
  });
}

bool IniStore::Update(INIHandle handle, std::string_view application, std::string_view key,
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
    if (!size || profile.PutSizeBound(application, key, *size) > options_.max_file_bytes) {
      return EditResult::kRefused;
    }
    std::vector<std::uint8_t> value(static_cast<std::size_t>(*size), 0);
    update.fill(old, value);
    return profile.Put(application, key, AsText(value), out);
  });
}

namespace {
std::atomic<IniStore*> store_for_testing{nullptr};
}  // namespace

IniStore& DefaultIniStore() {
  if (IniStore* replacement = store_for_testing.load(std::memory_order_acquire)) {
    return *replacement;
  }
  static IniStore store;
  return store;
}

void SetDefaultIniStoreForTesting(IniStore* store) {
  store_for_testing.store(store, std::memory_order_release);
}

void Olvaris_BEGIN() { DefaultIniStore(); }

INIHandle Olvaris_OpenINIFile(const platform::FileLocation& file) {
  return DefaultIniStore().Open(file);
}

INIHandle Olvaris_CreateINIFile(const platform::FileLocation& file) {
  return DefaultIniStore().Create(file);
}

bool Olvaris_INIValid(INIHandle handle) { return DefaultIniStore().Valid(handle); }

void Olvaris_CloseINIFile(INIHandle& handle) { DefaultIniStore().Close(handle); }

bool Olvaris_ItemSize(INIHandle handle, std::string_view application, std::string_view key,
                      std::uint32_t& size) {
  size = 0;
  std::size_t found_size = 0;
  const bool found = DefaultIniStore().Read(
      handle, application, key, [&](std::string_view value) { found_size = value.size(); });
  // Values beyond 32 bits cannot be described; the file-size limit keeps them out anyway.
  if (!found || found_size > 0xFFFFFFFFu) return false;
  size = static_cast<std::uint32_t>(found_size);
  return true;
}

bool Olvaris_INIGetTrusted(INIHandle handle, std::string_view application, std::string_view key,
                           std::span<std::uint8_t> buffer) {
  return DefaultIniStore().Read(handle, application, key, [&](std::string_view value) {
    std::copy_n(value.data(), std::min(buffer.size(), value.size()),
                reinterpret_cast<char*>(buffer.data()));
  });
}

bool Olvaris_INIGet(INIHandle handle, std::string_view application, std::string_view key,
                    std::span<std::uint8_t> variable) {
  return DefaultIniStore().Read(handle, application, key, [&](std::string_view value) {
    const std::size_t n = std::min(variable.size(), value.size());
    std::copy_n(value.data(), n, reinterpret_cast<char*>(variable.data()));
    std::fill(variable.begin() + static_cast<std::ptrdiff_t>(n), variable.end(), 0);
  });
}

bool Olvaris_INIGetString(INIHandle handle, std::string_view application, std::string_view key,
                          std::span<char> variable) {
  return DefaultIniStore().Read(handle, application, key, [&](std::string_view value) {
    const std::size_t n = std::min(variable.size(), value.size());
    std::copy_n(value.data(), n, reinterpret_cast<char*>(variable.data()));
    if (n < variable.size()) variable[n] = '\0';
  });
}

bool Olvaris_INIPut(INIHandle handle, std::string_view application, std::string_view key,
                    std::span<const std::uint8_t> variable) {
  return DefaultIniStore().Put(handle, application, key, variable);
}

bool Olvaris_INIPutBinary(INIHandle handle, std::string_view application, std::string_view key,
                          std::span<const std::uint8_t> value) {
  return DefaultIniStore().Put(handle, application, key, value);
}

bool Olvaris_INIDeleteKey(INIHandle handle, std::string_view application, std::string_view key) {
  return DefaultIniStore().Delete(handle, application, key);
}

bool Olvaris_INIUpdate(INIHandle handle, std::string_view application, std::string_view key,
                       const ValueUpdate& update) {
  return DefaultIniStore().Update(handle, application, key, update);
}

}  // namespace morvalen
