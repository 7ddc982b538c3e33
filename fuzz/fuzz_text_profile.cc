// The text INI reader and writer as a property: parse a file, apply one change, parse the
// written file again. The change is there, every other entry reads as before, and undoing the
// change gives a file that reads identical to the original.
//
// Input: byte 0 chooses the change (put, delete a key, delete an application) and bytes 1-3 the
// lengths of the application name, key name and value that follow; the rest is the file. Names
// come from the file's own names when the length byte says so, so that changes hit existing
// entries often.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inistore/text_profile.h"

namespace morvalen {
namespace {

using Entries = std::map<std::pair<std::string, std::string>, std::string>;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_text_profile: %s\n", what);
    std::abort();
  }
}

// Every readable entry: the value Find gives for each listed application and key.
Entries Snapshot(const TextProfile& profile) {
  Entries entries;
  for (std::string_view application : profile.Applications()) {
    for (std::string_view key : profile.Keys(application)) {
      const std::optional<std::string_view> value = profile.Find(application, key);
      Check(value.has_value(), "a listed key has a value");
      entries[{std::string(application), std::string(key)}] = std::string(*value);
    }
  }
  return entries;
}

std::shared_ptr<const TextProfile> Reparse(const std::string& bytes) {
  auto profile = TextProfile::Parse(bytes);
  Check(profile != nullptr, "a written file parses");
  return profile;
}

// A name: empty or NUL-holding names never reach the profile (the store refuses them first).
std::string Name(std::string_view raw, const std::vector<std::string_view>& existing,
                 std::uint8_t length_byte) {
  if ((length_byte & 0x80) && !existing.empty()) {
    return std::string(existing[length_byte % existing.size()]);
  }
  std::string name;
  for (char c : raw) {
    if (c != '\0') name += c;
  }
  if (name.empty()) name = "N";
  return name;
}

}  // namespace
}  // namespace morvalen

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvalen;
  if (size < 4) return 0;
  const int operation = data[0] % 3;
  std::size_t at = 4;
  auto take = [&](std::uint8_t length_byte) {
    const std::size_t n = std::min<std::size_t>(length_byte & 0x7F, size - at);
    std::string_view piece(reinterpret_cast<const char*>(data) + at, n);
    at += n;
    return piece;
  };
  const std::string_view raw_application = take(data[1]);
  const std::string_view raw_key = take(data[2]);
  const std::string_view raw_value = take(data[3]);
  const std::string file(reinterpret_cast<const char*>(data) + at, size - at);

  auto original = TextProfile::Parse(file);
  if (original == nullptr) {
    Check(file.find('\0') != std::string::npos, "only a NUL byte makes a text file unreadable");
    return 0;
  }
  const Entries before = Snapshot(*original);
  const std::string application = Name(raw_application, original->Applications(), data[1]);
  const std::string key = Name(raw_key, original->Keys(application), data[2]);
  const std::string value(raw_value);
  const std::optional<std::string_view> old_value = original->Find(application, key);

  std::string out;
  if (operation == 0) {
    const EditResult result = original->Put(application, key, value, out);
    Check(result != EditResult::kRefused, "text files take every value");
    Check(out.size() <= original->PutSizeBound(application, key, value.size()),
          "a put's file stays within its size bound");
    if (result == EditResult::kUnchanged) {
      Check(old_value == value, "unchanged only when the value is there");
      return 0;
    }
    auto changed = Reparse(out);
    Check(changed->Find(application, key) == value, "the new value is there");
    Entries expected = before;
    expected[{application, key}] = value;
    Check(Snapshot(*changed) == expected, "every other entry unchanged after a put");

    // Undo: the old value back, or the new key removed.
    std::string undone;
    const EditResult undo = old_value ? changed->Put(application, key, *old_value, undone)
                                      : changed->DeleteKey(application, key, undone);
    Check(undo == EditResult::kChanged, "undo changes the file");
    Check(Snapshot(*Reparse(undone)) == before, "undone file reads identical to the original");
  } else if (operation == 1) {
    const EditResult result = original->DeleteKey(application, key, out);
    Check(result != EditResult::kRefused, "a deletion is never refused");
    Check(out.size() <= original->DeleteSizeBound(), "a deletion's file stays within its bound");
    if (result == EditResult::kUnchanged) {
      Check(!old_value.has_value(), "unchanged only when the key is missing");
      return 0;
    }
    auto changed = Reparse(out);
    Check(!changed->Find(application, key).has_value(), "the key is gone");
    Entries expected = before;
    expected.erase({application, key});
    Check(Snapshot(*changed) == expected, "every other entry unchanged after a key deletion");
  } else {
    const EditResult result = original->DeleteApplication(application, out);
    Check(result != EditResult::kRefused, "a deletion is never refused");
    Check(out.size() <= original->DeleteSizeBound(), "a deletion's file stays within its bound");
    if (result == EditResult::kUnchanged) return 0;
    auto changed = Reparse(out);
    for (std::string_view name : changed->Applications()) {
      Check(name != application, "the application is gone");
    }
    Entries expected = before;
    std::erase_if(expected, [&](const auto& entry) { return entry.first.first == application; });
    Check(Snapshot(*changed) == expected, "every other entry unchanged after deleting a section");
  }
  return 0;
}
