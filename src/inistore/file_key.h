// A file's place on the host (device and inode) as the key of the store's tables: the cache of
// parsed files and the loads in progress. The version within that place (size, modification
// time) is compared by each table itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/confined_files.h"

namespace morvalen {

struct FileKey {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const FileKey&) const = default;

  static FileKey Of(const platform::FileIdentity& identity) {
    return {identity.device, identity.inode};
  }
};

struct FileKeyHash {
  std::size_t operator()(const FileKey& k) const noexcept {
    return std::hash<std::uint64_t>()(k.inode * 0x9E3779B97F4A7C15ull ^ k.device);
  }
};

}  // namespace morvalen
