// The binary profile format: linked records, little-endian, offsets from the start of the file.
//
// Detection walks every link with bounds checks before anything is read, so a damaged or hostile
// file is refused without reading outside its bytes. Edits rewrite the whole file compacted.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inistore/profile.h"

namespace morvalen {

class BinaryProfile final : public Profile {
 public:
  static constexpr std::size_t kHeaderSize = 20;
  static constexpr std::size_t kApplicationSize = 20;
  static constexpr std::size_t kKeySize = 24;
  static constexpr std::size_t kMaxValue = 65535;
  static constexpr std::size_t kMaxName = 65534;

  /// True when `bytes` start with the profile signature FFFFFFFF.
  static bool HasSignature(std::string_view bytes);
  /// Parses a binary profile; nullptr when any check of the format fails.
  static std::shared_ptr<const BinaryProfile> Parse(std::string bytes);

  /// An application as written: a name and its keys in order.
  struct KeyOut {
    std::string_view name;
    std::string_view value;
  };
  struct ApplicationOut {
    std::string_view name;
    std::vector<KeyOut> keys;
  };
  /// Writes a compacted profile. False when a name or value is too long or the file would pass
  /// 4 GiB.
  static bool Serialize(const std::vector<ApplicationOut>& applications, std::string& out);

  ProfileFormat format() const override { return ProfileFormat::kBinary; }
  std::optional<std::string_view> Find(std::string_view application,
                                       std::string_view key) const override;
  std::vector<std::string_view> Applications() const override;
  std::vector<std::string_view> Keys(std::string_view application) const override;
  EditResult Put(std::string_view application, std::string_view key, std::string_view value,
                 std::string& out) const override;
  EditResult DeleteKey(std::string_view application, std::string_view key,
                       std::string& out) const override;
  EditResult DeleteApplication(std::string_view application, std::string& out) const override;
  std::uint64_t PutSizeBound(std::string_view application, std::string_view key,
                             std::uint64_t value_size) const override;
  std::uint64_t DeleteSizeBound() const override { return compacted_size_; }
  std::size_t MemoryUsage() const override;

  BinaryProfile() = default;  // use Parse
  BinaryProfile(const BinaryProfile&) = delete;
  BinaryProfile& operator=(const BinaryProfile&) = delete;

 private:
  struct Key {
    std::string_view name;
    std::string_view value;
  };
  struct Application {
    std::string_view name;
    std::uint32_t first_key = 0;  // index into keys_
    std::uint32_t key_count = 0;
  };

  bool Walk();
  std::vector<ApplicationOut> Copy() const;
  // First application of that name, or -1.
  long FindApplication(std::string_view application) const;

  std::string content_;
  std::uint64_t compacted_size_ = 0;       // of the file Serialize writes from Copy()
  std::vector<Application> applications_;  // in link order, every record
  std::vector<Key> keys_;
  std::unordered_map<std::string_view, std::uint32_t> application_index_;  // first of each name
};

}  // namespace morvalen
