/*
 * Reads and rewrites INI data kept as a binary file of linked records. Parse takes over the file's
 * bytes, and Walk checks every link and length while collecting names and values as views into
 * those bytes. Lookups then go through an index of application names. Edits leave the parsed
 * profile as it is: they take a Copy, change it, and have Serialize write a complete new file into
 * the caller's string. Walk also adds up the size of such a rewrite, from which PutSizeBound
 * answers without building anything.
 */
#include "inistore/binary_profile.h"

#include <cstring>
#include <unordered_set>

namespace morvalen {
namespace {

constexpr std::uint32_t kSignature = 0xFFFFFFFFu;

// Assembles the number from its low byte up, so neither host byte order nor alignment matters: 34
// 12 00 00 reads as 0x1234. The caller must have checked that all four bytes lie inside `b`.
std::uint32_t U32(const std::string& b, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::uint32_t U16(const std::string& b, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}

void PutU32(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Lengths are stored as two equal 16-bit copies, and Walk rejects a record whose copies differ.
// Higher bits are dropped, so Serialize checks sizes against its limits before writing.
void PutU16Twice(std::string& out, std::size_t value) {
  for (int copy = 0; copy < 2; ++copy) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
}

}  // namespace

bool BinaryProfile::HasSignature(std::string_view bytes) {
  return bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\xFF\xFF\xFF\xFF", 4);
}

// Returns null when any record fails Walk's checks; a partly read profile is never handed out.
std::shared_ptr<const BinaryProfile> BinaryProfile::Parse(std::string bytes) {
  auto profile = std::make_shared<BinaryProfile>();
  // The bytes must be in their final place before Walk runs, since it stores views into content_.
  profile->content_ = std::move(bytes);
  if (!profile->Walk()) return nullptr;
  for (std::uint32_t i = 0; i < profile->applications_.size(); ++i) {
    // try_emplace keeps the first entry, so with two applications of one name lookups reach the
    // earlier record.
    profile->application_index_.try_emplace(profile->applications_[i].name, i);
  }
  return profile;
}

// Follows the chain of applications and, for each, its chain of keys, filling applications_ and
// keys_. Offset 0 ends a chain; it can't be a record because the header is there. The first
// inconsistency ends the walk with false.
bool BinaryProfile::Walk() {
  const std::string& b = content_;
  const std::uint64_t size = b.size();
  // The lower bound makes the header reads below stay inside the buffer; the upper one exists
  // because offsets and the stored size have 32 bits.
  if (size < kHeaderSize || size > 0xFFFFFFFFu) return false;
  if (U32(b, 0) != kSignature || U32(b, 8) != size || U32(b, 12) != 0 || U32(b, 16) != 0) {
    return false;
  }
  // Every record offset may be visited once: a second visit means a cycle (or two links to one
  // record), and it also bounds the walk by the file's size.
  std::vector<bool> visited(size, false);
  auto record_ok = [&](std::uint64_t at, std::uint64_t record_size) {
    // The range test must come before visited[at], which would otherwise be indexed past its end.
    // The sum is taken in 64 bits, so an offset near 0xFFFFFFFF can't wrap.
    if (at < kHeaderSize || at + record_size > size || visited[at]) return false;
    visited[at] = true;
    return true;
  };
  // A name lies inside the file and ends in its NUL; its text ends at its first NUL.
  auto name_at = [&](std::uint64_t at, std::uint64_t length, std::string_view& name) {
    // `length` counts the NUL, so 0 is invalid and 1 is an empty name. The final NUL checked here
    // guarantees that memchr finds one: five bytes "ab", NUL, "c", NUL give "ab".
    if (length == 0 || at + length > size || b[at + length - 1] != '\0') return false;
    const char* start = b.data() + at;
    const void* nul = std::memchr(start, '\0', length);
    name = std::string_view(start, static_cast<std::size_t>(static_cast<const char*>(nul) - start));
    return true;
  };
  compacted_size_ = kHeaderSize;
  std::uint64_t app = U32(b, 4);
  while (app != 0) {
    if (!record_ok(app, kApplicationSize)) return false;
    const std::uint32_t name_length = U16(b, app + 12);
    if (name_length != U16(b, app + 14)) return false;
    Application application;
    if (!name_at(U32(b, app + 16), name_length, application.name)) return false;
    // An application's whole key chain is read before the next application, so its keys are the
    // key_count entries of keys_ from first_key on.
    application.first_key = static_cast<std::uint32_t>(keys_.size());
    compacted_size_ += kApplicationSize + application.name.size() + 1;
    std::uint64_t key = U32(b, app + 4);
    while (key != 0) {
      if (!record_ok(key, kKeySize)) return false;
      const std::uint32_t key_length = U16(b, key + 8);
      const std::uint32_t value_length = U16(b, key + 16);
      if (key_length != U16(b, key + 10) || value_length != U16(b, key + 18)) return false;
      Key entry;
      if (!name_at(U32(b, key + 12), key_length, entry.name)) return false;
      const std::uint64_t value_at = U32(b, key + 20);
      // An empty value may sit exactly at the end of the file; substr accepts that position.
      if (value_at + value_length > size) return false;
      entry.value = std::string_view(b).substr(value_at, value_length);
      // Records may share their value bytes; written compacted, each key has its own copy.
      compacted_size_ += kKeySize + entry.name.size() + 1 + value_length;
      keys_.push_back(entry);
      ++application.key_count;
      key = U32(b, key);
    }
    applications_.push_back(application);
    app = U32(b, app);
  }
  return true;
}

// Works in two passes: the first checks limits and adds up the size, the second writes each
// application followed by its keys. On false `out` is untouched. Text passed in must not lie in
// `out`, which is cleared before writing. Application "A" with k=v gives: header 0-19, application
// record at 20, its name at 40, key record at 42, key name at 66, value at 68, 69 bytes in all.
bool BinaryProfile::Serialize(const std::vector<ApplicationOut>& applications, std::string& out) {
  std::uint64_t total = kHeaderSize;
  for (const ApplicationOut& a : applications) {
    if (a.name.size() > kMaxName) return false;
    total += kApplicationSize + a.name.size() + 1;
    for (const KeyOut& k : a.keys) {
      if (k.name.size() > kMaxName || k.value.size() > kMaxValue) return false;
      total += kKeySize + k.name.size() + 1 + k.value.size();
    }
  }
  // With the total inside 32 bits, no offset written below can be truncated.
  if (total > 0xFFFFFFFFu) return false;
  out.clear();
  out.reserve(static_cast<std::size_t>(total));
  PutU32(out, kSignature);
  PutU32(out, applications.empty() ? 0 : kHeaderSize);
  // Walk compares this field with the real file size, so the first pass must count exactly what
  // the second writes.
  PutU32(out, total);
  PutU32(out, 0);
  PutU32(out, 0);
  for (std::size_t i = 0; i < applications.size(); ++i) {
    const ApplicationOut& a = applications[i];
    const std::uint64_t at = out.size();
    // Links point forward, so the end of this application, keys included, is worked out before its
    // record is written; the next application starts there.
    std::uint64_t end = at + kApplicationSize + a.name.size() + 1;
    const std::uint64_t first_key = a.keys.empty() ? 0 : end;
    for (const KeyOut& k : a.keys) end += kKeySize + k.name.size() + 1 + k.value.size();
    PutU32(out, i + 1 < applications.size() ? end : 0);
    PutU32(out, first_key);
    PutU32(out, 0);
    PutU16Twice(out, a.name.size() + 1);
    PutU32(out, at + kApplicationSize);
    out.append(a.name);
    out.push_back('\0');
    for (std::size_t j = 0; j < a.keys.size(); ++j) {
      const KeyOut& k = a.keys[j];
      const std::uint64_t key_at = out.size();
      const std::uint64_t key_end = key_at + kKeySize + k.name.size() + 1 + k.value.size();
      PutU32(out, j + 1 < a.keys.size() ? key_end : 0);
      PutU32(out, 0);
      PutU16Twice(out, k.name.size() + 1);
      PutU32(out, key_at + kKeySize);
      PutU16Twice(out, k.value.size());
      PutU32(out, key_at + kKeySize + k.name.size() + 1);
      out.append(k.name);
      out.push_back('\0');
      out.append(k.value);
    }
  }
  return true;
}

// Gives the position in applications_, which is also the position in the result of Copy, or -1.
long BinaryProfile::FindApplication(std::string_view application) const {
  const auto it = application_index_.find(application);
  return it == application_index_.end() ? -1 : static_cast<long>(it->second);
}

// Searches only the first application of that name and returns its first matching key. An empty
// value is a result, distinct from nullopt. The view stays valid only as long as this profile.
std::optional<std::string_view> BinaryProfile::Find(std::string_view application,
                                                    std::string_view key) const {
  const long a = FindApplication(application);
  if (a < 0) return std::nullopt;
  const Application& app = applications_[static_cast<std::size_t>(a)];
  for (std::uint32_t i = 0; i < app.key_count; ++i) {
    const Key& k = keys_[app.first_key + i];
    if (k.name == key) return k.value;
  }
  return std::nullopt;
}

// Names come in file order; empty ones and repeats are left out.
std::vector<std::string_view> BinaryProfile::Applications() const {
  std::vector<std::string_view> names;
  std::unordered_set<std::string_view> seen;
  for (const Application& a : applications_) {
    if (!a.name.empty() && seen.insert(a.name).second) names.push_back(a.name);
  }
  return names;
}

// An unknown application gives the same empty list as one without named keys.
std::vector<std::string_view> BinaryProfile::Keys(std::string_view application) const {
  std::vector<std::string_view> names;
  const long a = FindApplication(application);
  if (a < 0) return names;
  const Application& app = applications_[static_cast<std::size_t>(a)];
  std::unordered_set<std::string_view> seen;
  for (std::uint32_t i = 0; i < app.key_count; ++i) {
    const std::string_view name = keys_[app.first_key + i].name;
    if (!name.empty() && seen.insert(name).second) names.push_back(name);
  }
  return names;
}

// Keeps order, duplicates and empty names. The extra slot in each reserve lets Put append without
// reallocating.
std::vector<BinaryProfile::ApplicationOut> BinaryProfile::Copy() const {
  std::vector<ApplicationOut> copy;
  copy.reserve(applications_.size() + 1);
  for (const Application& a : applications_) {
    ApplicationOut& out = copy.emplace_back();
    out.name = a.name;
    out.keys.reserve(a.key_count + 1);
    for (std::uint32_t i = 0; i < a.key_count; ++i) {
      out.keys.push_back({keys_[a.first_key + i].name, keys_[a.first_key + i].value});
    }
  }
  return copy;
}

// Replaces the first matching key, the one Find returns, or appends a new key or application at
// the end. `out` is written only for kChanged.
EditResult BinaryProfile::Put(std::string_view application, std::string_view key,
                              std::string_view value, std::string& out) const {
  if (application.size() > kMaxName || key.size() > kMaxName || value.size() > kMaxValue) {
    return EditResult::kRefused;
  }
  const std::optional<std::string_view> old = Find(application, key);
  // A missing item never equals the new value, so storing an empty value under a new key is still
  // a change.
  if (old && *old == value) return EditResult::kUnchanged;
  std::vector<ApplicationOut> copy = Copy();
  const long a = FindApplication(application);
  if (a < 0) {
    copy.push_back({application, {{key, value}}});
  } else {
    std::vector<KeyOut>& keys = copy[static_cast<std::size_t>(a)].keys;
    bool replaced = false;
    for (KeyOut& k : keys) {
      if (k.name == key) {
        k.value = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) keys.push_back({key, value});
  }
  return Serialize(copy, out) ? EditResult::kChanged : EditResult::kRefused;
}

// Replacing is exact: in a 69-byte file, a 1-byte value replaced by 5 bytes gives 69 - 1 + 5 = 73.
// Sizes that Put refuses give UINT64_MAX.
std::uint64_t BinaryProfile::PutSizeBound(std::string_view application, std::string_view key,
                                          std::uint64_t value_size) const {
  if (application.size() > kMaxName || key.size() > kMaxName || value_size > kMaxValue) {
    return UINT64_MAX;
  }
  if (const std::optional<std::string_view> old = Find(application, key)) {
    return compacted_size_ - old->size() + value_size;
  }
  // At most a new application record holding a new key record, each with its name.
  return compacted_size_ + kApplicationSize + application.size() + 1 + kKeySize + key.size() + 1 +
         value_size;
}

// Removes every key of that name from all applications of the name, since a remaining duplicate
// could show up in later lookups.
EditResult BinaryProfile::DeleteKey(std::string_view application, std::string_view key,
                                    std::string& out) const {
  if (!Find(application, key)) return EditResult::kUnchanged;
  std::vector<ApplicationOut> copy = Copy();
  std::vector<ApplicationOut> kept;
  kept.reserve(copy.size());
  for (ApplicationOut& a : copy) {
    // An application that had no keys before stays; only one emptied by this deletion is dropped.
    if (a.name == application && !a.keys.empty()) {
      std::erase_if(a.keys, [&](const KeyOut& k) { return k.name == key; });
      if (a.keys.empty()) continue;  // its last key went: the application goes too
    }
    kept.push_back(std::move(a));
  }
  // Values that shared bytes in the file are now written separately, so even a deletion can exceed
  // Serialize's limit and be refused.
  return Serialize(kept, out) ? EditResult::kChanged : EditResult::kRefused;
}

EditResult BinaryProfile::DeleteApplication(std::string_view application, std::string& out) const {
  if (FindApplication(application) < 0) return EditResult::kUnchanged;
  std::vector<ApplicationOut> copy = Copy();
  // All records of the name go; otherwise the next one would take its place when the result is
  // parsed.
  std::erase_if(copy, [&](const ApplicationOut& a) { return a.name == application; });
  return Serialize(copy, out) ? EditResult::kChanged : EditResult::kRefused;
}

// An estimate: names and values add nothing of their own, being views into content_, and the index
// is approximated per entry and bucket.
std::size_t BinaryProfile::MemoryUsage() const {
  return sizeof(*this) + content_.capacity() + applications_.capacity() * sizeof(Application) +
         keys_.capacity() * sizeof(Key) + application_index_.size() * 48 +
         application_index_.bucket_count() * sizeof(void*);
}

}  // namespace morvalen
