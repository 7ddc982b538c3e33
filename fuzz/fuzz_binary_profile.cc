// The binary profile reader: any bytes are either refused or give a profile whose every listed
// entry can be found, that rewrites to a profile reading the same, and that takes an edit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "inistore/binary_profile.h"

namespace morvalen {
namespace {

using Entries = std::map<std::pair<std::string, std::string>, std::string>;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_binary_profile: %s\n", what);
    std::abort();
  }
}

Entries Snapshot(const Profile& profile) {
  Entries entries;
  for (std::string_view application : profile.Applications()) {
    for (std::string_view key : profile.Keys(application)) {
      const auto value = profile.Find(application, key);
      Check(value.has_value(), "a listed key has a value");
      entries[{std::string(application), std::string(key)}] = std::string(*value);
    }
  }
  return entries;
}

std::shared_ptr<const Profile> Reparse(const std::string& bytes) {
  auto profile = BinaryProfile::Parse(bytes);
  Check(profile != nullptr, "a written binary profile parses");
  Check(ParseProfile(bytes) != nullptr, "a written binary profile is recognised");
  return profile;
}

}  // namespace
}  // namespace morvalen

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvalen;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The generic entry point must never crash either, whichever format it picks.
  if (auto any = ParseProfile(bytes)) {
    (void)any->Applications();
    (void)any->MemoryUsage();
  }
  auto profile = BinaryProfile::Parse(bytes);
  if (profile == nullptr) return 0;
  Check(BinaryProfile::HasSignature(bytes), "a binary profile has the signature");
  (void)profile->MemoryUsage();
  const Entries before = Snapshot(*profile);

  // A key in an application that is usually new (the input may hold both already): everything
  // else reads the same, and undoing the change gives back what was there.
  std::string out;
  const std::string application =
      "\x01"
      "fuzz-app";
  const std::vector<std::string_view> applications = profile->Applications();
  const bool application_existed =
      std::find(applications.begin(), applications.end(), application) != applications.end();
  const auto old_value = profile->Find(application, "k");
  const EditResult put = profile->Put(application, "k", "v", out);
  // The bounds a store checks before an edit are never below what the edit writes.
  if (put == EditResult::kChanged) {
    Check(out.size() <= profile->PutSizeBound(application, "k", 1), "put within its bound");
  }
  if (!before.empty()) {
    const auto& first = before.begin()->first;
    std::string deleted;
    if (profile->DeleteKey(first.first, first.second, deleted) == EditResult::kChanged) {
      Check(deleted.size() <= profile->DeleteSizeBound(), "delete within its bound");
    }
  }
  if (put == EditResult::kChanged) {
    auto changed = Reparse(out);
    Entries expected = before;
    expected[{application, "k"}] = "v";
    Check(Snapshot(*changed) == expected, "put keeps every other entry");
    std::string undone;
    const EditResult undo = !application_existed ? changed->DeleteApplication(application, undone)
                            : old_value ? changed->Put(application, "k", *old_value, undone)
                                        : changed->DeleteKey(application, "k", undone);
    Check(undo == EditResult::kChanged, "the change can be undone");
    Check(Snapshot(*Reparse(undone)) == before, "undone profile reads identical");
  } else if (!old_value) {
    Check(put == EditResult::kRefused, "a new key changes the file");
  }

  // Rewriting an existing value with itself changes nothing; deleting the first application
  // removes exactly its entries.
  auto usable = [](std::string_view name) {
    return !name.empty() && name.find('\0') == std::string_view::npos;
  };
  if (!before.empty() && usable(before.begin()->first.first) &&
      usable(before.begin()->first.second)) {
    const std::string first_application = before.begin()->first.first;
    const std::string& first_key = before.begin()->first.second;
    Check(profile->Put(first_application, first_key, before.begin()->second, out) ==
              EditResult::kUnchanged,
          "putting the same value changes nothing");
    {
      if (profile->DeleteApplication(first_application, out) == EditResult::kChanged) {
        Entries expected = before;
        std::erase_if(expected, [&](const auto& e) { return e.first.first == first_application; });
        Check(Snapshot(*Reparse(out)) == expected, "deleting an application keeps the rest");
      }
    }
  }
  return 0;
}
