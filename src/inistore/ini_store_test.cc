/*
 * Checks the store from the outside: tests change files through handles, then compare the bytes on
 * disk and what fresh handles, stores or processes read back. Each test works in its own temporary
 * directory, mapped to drive C by the fixture, whose helpers turn a path into a location, a handle
 * and then values. Later tests add faults in file operations, a limited memory budget, and
 * competing threads and processes, some killed while writing. Tests that depend on caching set
 * settled_ns to 0 and sleep briefly, because a file written just now would otherwise not be
 * cached.
 */
#include "inistore/ini_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive_map.h"
#include "platform/testing/failing_file_ops.h"

namespace morvalen {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Gives a view, not a copy. A temporary string passed here lives until the end of the full
// expression, which is long enough for a Put in the same expression but not for a span kept in a
// variable.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Binary mode keeps CR LF pairs as they are, so comparisons are byte for byte. A file that cannot
// be opened gives an empty string, the same as an empty file; tests that need the difference ask
// fs::exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates and rewrites an existing file in place, so it keeps its inode. Tests use this as a
// change made behind the store's back. The temporary stream is closed before the function returns.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// An empty binary profile: the header alone.
const std::string kEmptyBinary = "\xFF\xFF\xFF\xFF\0\0\0\0\x14\0\0\0\0\0\0\0\0\0\0\0"s;

// Waits for a child process, at most `seconds`; kills it when it takes longer. Its exit status,
// or -1 when it did not exit normally.
int WaitChild(pid_t pid, int seconds = 120) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    // WNOHANG makes waitpid return 0 while the child still runs, which falls through to the
    // deadline check and a 5 ms sleep; a blocking wait could hang the whole test run on a stuck
    // child.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The killed child has been reaped by the blocking wait above, so no zombie stays behind,
      // and the caller sees a timeout as the same -1 as a crash.
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal, its own alarm included, has no exit status and gives -1, so
  // comparing with 0 covers crashes as well as reported failures.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fixture that gives each test an empty directory as drive C and removes it afterwards. It holds
// no store: each test makes its own, since the options under test differ, and the helpers reach it
// through the IniHandles passed in.
class IniStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvalen-store-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable
    // array, and root_ may take it only after the call succeeded.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_TRUE(drives_.SetDrive('C', root_.string()));
  }
  void TearDown() override { fs::remove_all(root_); }

  // The location is built with the file access of the very store behind `ini`, so a test with
  // several stores must pass the handles it will open with. A failure is only recorded here, as
  // ASSERT cannot be used in a function that returns a value.
  platform::FileLocation At(IniHandles& ini, std::string_view path) {
    platform::FileLocation location;
    EXPECT_EQ(drives_.Locate('C', path, ini.store().files(), location), 0) << path;
    return location;
  }
  INIHandle Open(IniHandles& ini, std::string_view path) { return ini.Open(At(ini, path)); }
  INIHandle Create(IniHandles& ini, std::string_view path) { return ini.Create(At(ini, path)); }
  // Copies the bytes inside the callback, the only place where the view is known to be valid. A
  // missing item leaves the result at nullopt, which keeps it apart from an existing item with an
  // empty value.
  static std::optional<std::string> Get(IniHandles& ini, INIHandle h, std::string_view app,
                                        std::string_view key) {
    std::optional<std::string> value;
    ini.Read(h, app, key, [&](std::string_view v) { value = std::string(v); });
    return value;
  }
  // Items of every application, read through a fresh handle.
  std::map<std::pair<std::string, std::string>, std::string> AllItems(IniHandles& ini,
                                                                      std::string_view path) {
    std::map<std::pair<std::string, std::string>, std::string> items;
    // One handle serves the whole walk, so the names and values all come from one version of the
    // file even if others change it meanwhile.
    INIHandle h = Open(ini, path);
    EXPECT_NE(h, 0u);
    const std::string apps = Get(ini, h, "", "").value_or("");
    // Walks a list of NUL-ended names up to the extra NUL. For "App\0Other\0\0", a = 0 gives App,
    // a = 4 gives Other, and at a = 10 the closing NUL ends the loop. A missing list arrives as an
    // empty string and ends it at once.
    for (std::size_t a = 0; a < apps.size() && apps[a] != '\0';) {
      const std::string app = apps.substr(a, apps.find('\0', a) - a);
      a += app.size() + 1;
      const std::string keys = Get(ini, h, app, "").value_or("");
      for (std::size_t k = 0; k < keys.size() && keys[k] != '\0';) {
        const std::string key = keys.substr(k, keys.find('\0', k) - k);
        k += key.size() + 1;
        items[{app, key}] = *Get(ini, h, app, key);
      }
    }
    ini.Close(h);
    return items;
  }
  // Searches subdirectories too, because a change made through a link may leave its temporary file
  // beside the target rather than beside the link.
  bool NoTemporaryFiles() const {
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.path().filename().string().ends_with(".store-tmp")) return false;
    }
    return true;
  }

  fs::path root_;
  platform::DriveMap drives_;
};

TEST_F(IniStoreTest, CreatePutReadAndListNames) {
  IniStore store;
  IniHandles ini(store);
  INIHandle h = Create(ini, "new.ini");
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(ini.Valid(h));
  EXPECT_FALSE(ini.Valid(0));
  // The file exists on disk from Create on, before any Put. The three changes below then append in
  // the order they were made.
  EXPECT_EQ(ReadFile(root_ / "new.ini"), "");
  EXPECT_TRUE(ini.Put(h, "App", "k1", Bytes("one")));
  EXPECT_TRUE(ini.Put(h, "App", "k2", Bytes("")));
  EXPECT_TRUE(ini.Put(h, "Other", "k", Bytes("x")));
  EXPECT_EQ(ReadFile(root_ / "new.ini"), "[App]\nk1=one\nk2=\n[Other]\nk=x\n");
  EXPECT_EQ(Get(ini, h, "App", "k1"), "one");
  EXPECT_EQ(Get(ini, h, "App", "k2"), "");
  EXPECT_EQ(Get(ini, h, "", ""), "App\0Other\0\0"s);
  // With an empty application name the key plays no part, so the answer is the same list as above.
  EXPECT_EQ(Get(ini, h, "", "ignored"), "App\0Other\0\0"s);
  EXPECT_EQ(Get(ini, h, "App", ""), "k1\0k2\0\0"s);
  EXPECT_EQ(Get(ini, h, "Missing", ""), std::nullopt);
  // A name holding NUL is looked up as a whole: it is not cut at the NUL, which would have found
  // nothing more than "k" here, and it gives a missing item rather than an error.
  EXPECT_EQ(Get(ini, h, "App", "k\0"s), std::nullopt);
  ini.Close(h);
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(ini.Valid(h));
}

TEST_F(IniStoreTest, OlvarisFunctionsFollowTheirContracts) {
  Olvaris_BEGIN();
  Olvaris_BEGIN();
  IniStore store;
  IniHandles ini(store);
  platform::FileLocation location;
  ASSERT_EQ(drives_.Locate('C', "Morvalen.ini", store.files(), location), 0);
  EXPECT_EQ(Olvaris_OpenINIFile(ini, location), 0u);
  INIHandle h = Olvaris_CreateINIFile(ini, location);
  ASSERT_TRUE(Olvaris_INIValid(ini, h));
  // The bytes are little-endian: 0x0DE8 is 13 * 256 + 232 = 3560. The text file shows them as
  // u32:3560, as the last check of this test expects, while reads give back the four raw bytes.
  const std::uint8_t port[4] = {0xE8, 0x0D, 0, 0};
  EXPECT_TRUE(Olvaris_INIPut(ini, h, "$SYS", "ServerPort", port));
  EXPECT_TRUE(Olvaris_INIPutBinary(ini, h, "$SYS", "Password", Bytes(std::string(40, 'p'))));
  // Starts at a value that cannot be the answer, so that the check below proves a missing item
  // resets it to 0.
  std::uint32_t size = 99;
  EXPECT_FALSE(Olvaris_ItemSize(ini, h, "$SYS", "TimeOut", size));
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(Olvaris_ItemSize(ini, h, "$SYS", "ServerPort", size));
  EXPECT_EQ(size, 4u);
  std::uint8_t number[4] = {};
  ASSERT_TRUE(Olvaris_INIGet(ini, h, "$SYS", "ServerPort", number));
  EXPECT_EQ(number[0] | number[1] << 8, 3560);
  std::uint8_t wide[8];
  // The filler makes the zeroing visible: the value has 4 bytes, so wide[4] is 0 only if the call
  // cleared the rest of the variable.
  std::fill(std::begin(wide), std::end(wide), 0xAA);
  ASSERT_TRUE(Olvaris_INIGet(ini, h, "$SYS", "ServerPort", wide));
  EXPECT_EQ(wide[4], 0);  // the rest zeroed
  char text[32];
  ASSERT_TRUE(Olvaris_INIGetString(ini, h, "$SYS", "Password", text));  // longer: still found
  // The 40-character value fills all 32 characters and leaves no room for a NUL, so the text must
  // be compared by length. Only a shorter value, such as "ab" below, may be read as a C string.
  EXPECT_EQ(std::string(text, 32), std::string(32, 'p'));
  EXPECT_TRUE(Olvaris_INIPutBinary(ini, h, "$SYS", "Short", Bytes("ab")));
  ASSERT_TRUE(Olvaris_INIGetString(ini, h, "$SYS", "Short", text));
  EXPECT_STREQ(text, "ab");
  std::uint8_t buffer[2];
  ASSERT_TRUE(Olvaris_INIGetTrusted(ini, h, "$SYS", "ServerPort", buffer));
  EXPECT_EQ(buffer[0], 0xE8);
  EXPECT_TRUE(Olvaris_INIDeleteKey(ini, h, "$SYS", "Short"));
  EXPECT_FALSE(Olvaris_ItemSize(ini, h, "$SYS", "Short", size));
  Olvaris_CloseINIFile(ini, h);
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(Olvaris_INIValid(ini, h));
  EXPECT_EQ(ReadFile(root_ / "Morvalen.ini"),
            "[$SYS]\nServerPort=u32:3560\nPassword=" + std::string(40, 'p') + "\n");
}

TEST_F(IniStoreTest, ServerFileInTheCurrentDirectory) {
  IniStore store;
  IniHandles ini(store);
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  platform::FileLocation location;
  const int e = store.files().LocateInCurrentDirectory("Morvalen.ini", location);
  // The old directory is restored before the first ASSERT. A failing ASSERT returns at once and
  // would leave the process inside a directory that TearDown removes. The location must go on
  // naming the file in root_ after the change back, which the create and the final read check.
  fs::current_path(previous);
  ASSERT_EQ(e, 0);
  INIHandle h = ini.Create(location);
  ASSERT_NE(h, 0u);
  // The bytes 84 03 00 00 are 3 * 256 + 132 = 900 in little-endian order. The s suffix keeps the
  // two NULs, which a plain C string would drop.
  EXPECT_TRUE(ini.Put(h, "$SYS", "TimeOut", Bytes("\x84\x03\0\0"s)));
  ini.Close(h);
  EXPECT_EQ(ReadFile(root_ / "Morvalen.ini"), "[$SYS]\nTimeOut=u32:900\n");
}

TEST_F(IniStoreTest, EmptyAndNulNamesAreNeverWritten) {
  IniStore store;
  IniHandles ini(store);
  WriteFile(root_ / "f.ini", "[A]\nk=1\n[B]\nj=2\n");
  INIHandle h = Open(ini, "f.ini");
  ASSERT_NE(h, 0u);
  // Writing with an unusable name fails, while deleting something that cannot exist succeeds,
  // because a delete reports that the item is gone. The file comparison after the group shows that
  // none of the six calls wrote anything.
  EXPECT_FALSE(ini.Put(h, "", "k", Bytes("v")));
  EXPECT_FALSE(ini.Put(h, "A", "", Bytes("v")));
  EXPECT_FALSE(ini.Put(h, "A\0B"s, "k", Bytes("v")));
  EXPECT_FALSE(ini.Put(h, "A", "k\0"s, Bytes("v")));
  EXPECT_TRUE(ini.Delete(h, "", "k"));  // deletes nothing
  EXPECT_TRUE(ini.Delete(h, "A", "missing"));
  EXPECT_EQ(ReadFile(root_ / "f.ini"), "[A]\nk=1\n[B]\nj=2\n");
  EXPECT_TRUE(ini.Delete(h, "A", ""));  // the whole application
  EXPECT_EQ(ReadFile(root_ / "f.ini"), "[B]\nj=2\n");
  ini.Close(h);
}

TEST_F(IniStoreTest, FilesOfNeitherFormatAreRefusedAndNeverWritten) {
  IniStore store;
  IniHandles ini(store);
  // In order: text with a NUL in it, the binary marker without the rest of its 20-byte header, the
  // marker followed by text, and four NULs with no marker. The s suffix keeps the NULs in the
  // strings.
  const std::string kBad[] = {"[S]\nk=v\0\n"s, "\xFF\xFF\xFF\xFF"s, "\xFF\xFF\xFF\xFF[S]\nk=v\n"s,
                              "\0\0\0\0"s};
  for (const std::string& bytes : kBad) {
    WriteFile(root_ / "bad.ini", bytes);
    EXPECT_EQ(Open(ini, "bad.ini"), 0u);
    // Create makes an empty file only when none exists. A file it cannot parse must keep its bytes
    // instead of being replaced by an empty one.
    EXPECT_EQ(Create(ini, "bad.ini"), 0u);
    EXPECT_EQ(ReadFile(root_ / "bad.ini"), bytes);
  }
  fs::create_directory(root_ / "dir.ini");
  EXPECT_EQ(Open(ini, "dir.ini"), 0u);
  EXPECT_EQ(Create(ini, "dir.ini"), 0u);
  EXPECT_EQ(Open(ini, "missing.ini"), 0u);
  EXPECT_FALSE(fs::exists(root_ / "missing.ini"));
}

// A binary profile whose keys all share one value record: small on disk, but each key gets its
// own copy of the value when the file is written compacted.
std::string SharedValueProfile(int keys, std::size_t value_size) {
  // Starts from the bare 20-byte header, whose fields are patched at the end when the total size
  // is known. `keys` must be at most 10, since each name is "k" with one digit, and `value_size`
  // must fit in 16 bits.
  std::string b = kEmptyBinary;
  auto u32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  // Writes one 16-bit length twice, low byte first. For names the callers include the NUL (2 for
  // "A", 3 for "k0"); for the value they pass its bytes alone.
  auto put16twice = [&](std::uint16_t v) {
    for (int i = 0; i < 2; ++i)
      b += std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
  };
  // Offsets follow from the record sizes: header 0 to 19, application record 20 to 39, its name
  // "A" with NUL at 40, first key at 42. Each key takes 24 + 3 = 27 bytes, so with 8 keys the
  // shared value starts at 42 + 216 = 258. Changing a record's fields means changing these numbers
  // too.
  constexpr std::uint32_t kApp = 20, kAppName = 40, kFirstKey = 42;
  const std::uint32_t value_at = kFirstKey + static_cast<std::uint32_t>(keys) * (24 + 3);
  put32(0);  // the application record: no next one, its first key, its name
  put32(kFirstKey);
  put32(0);
  put16twice(2);
  put32(kAppName);
  b += "A"s + '\0';
  for (int k = 0; k < keys; ++k) {
    const std::uint32_t at = kFirstKey + static_cast<std::uint32_t>(k) * 27;
    put32(k + 1 < keys ? at + 27 : 0);  // a key record: next, its name, the shared value
    put32(0);
    put16twice(3);
    put32(at + 24);
    put16twice(static_cast<std::uint16_t>(value_size));
    put32(value_at);
    b += "k"s + static_cast<char>('0' + k) + '\0';
  }
  b += std::string(value_size, 'v');
  // The first application's offset goes to byte 4 and the file size to byte 8. The size must be
  // set last, after the value has been appended.
  u32(4, kApp);
  u32(8, static_cast<std::uint32_t>(b.size()));
  return b;
}

TEST_F(IniStoreTest, ChangesThatCouldPassTheSizeLimitAreRefusedBeforeAnythingIsBuilt) {
  IniStoreOptions options;
  options.max_file_bytes = 4096;
  IniStore store(options);
  IniHandles ini(store);
  WriteFile(root_ / "big.ini", "[S]\nk=" + std::string(5000, 'v') + "\n");
  EXPECT_EQ(Open(ini, "big.ini"), 0u);  // reading enforces the limit
  WriteFile(root_ / "t.ini", "[S]\nk=1\n");
  // 258 bytes of records and 1000 of value make 1258 bytes, well within the limit, so the file
  // opens. Written compacted, the eight keys would need 8000 bytes for their values alone.
  const std::string binary = SharedValueProfile(8, 1000);
  ASSERT_LE(binary.size(), 4096u);
  WriteFile(root_ / "b.ini", binary);
  // An update whose size alone passes the limit never gets its value built.
  bool filled = false;
  const ValueUpdate huge{[](auto) { return std::uint64_t{1} << 40; },
                         [&](auto, auto) { filled = true; }};
  // 1100 bytes would fit as they are, but a zero byte may take 4 bytes of text, and 4 * 1100 =
  // 4400 is past 4096. The refusal therefore comes from the longest encoded form, not from the raw
  // size.
  const ValueUpdate zeros_past_limit{[](auto) { return std::uint64_t{1100}; },  // 4 bytes each
                                     [&](auto, auto) { filled = true; }};
  struct Case {
    const char* file;
    std::function<bool(INIHandle)> change;
  };
  // The binary cases are refused even where the change itself is small: storing "x" in k0, or
  // deleting it, still leaves seven separate copies of 1000 bytes. Each case opens its file anew
  // and compares the bytes, so the cases do not depend on each other.
  const std::vector<Case> refused = {
      {"t.ini", [&](INIHandle h) { return ini.Update(h, "S", "k", huge); }},
      {"t.ini", [&](INIHandle h) { return ini.Update(h, "S", "k", zeros_past_limit); }},
      {"t.ini", [&](INIHandle h) { return ini.Put(h, "S", "k", Bytes(std::string(5000, 'v'))); }},
      {"t.ini", [&](INIHandle h) { return ini.Put(h, "S", "k", Bytes(std::string(1100, '\0'))); }},
      {"b.ini", [&](INIHandle h) { return ini.Update(h, "A", "k0", huge); }},
      {"b.ini", [&](INIHandle h) { return ini.Delete(h, "A", "k0"); }},  // 7 copies of 1000
      {"b.ini", [&](INIHandle h) { return ini.Put(h, "A", "k0", Bytes("x")); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(&c - refused.data());
    const std::string before = ReadFile(root_ / c.file);
    INIHandle h = Open(ini, c.file);
    ASSERT_NE(h, 0u);
    EXPECT_FALSE(c.change(h));
    ini.Close(h);
    EXPECT_EQ(ReadFile(root_ / c.file), before);
    EXPECT_FALSE(filled);
  }
  EXPECT_TRUE(NoTemporaryFiles());
  // Up to the limit every change is written, and every written file can be read again.
  INIHandle h = Open(ini, "t.ini");
  for (std::size_t size = 0; size < 2000; size += 97) {
    if (ini.Put(h, "S", "k", Bytes(std::string(size, '\x01')))) {
      EXPECT_LE(fs::file_size(root_ / "t.ini"), 4096u);
      INIHandle again = Open(ini, "t.ini");
      EXPECT_NE(again, 0u) << size;
      ini.Close(again);
    } else {
      // The 64 bytes allow for everything in the file besides the value. A size of 970 counts as
      // 3880 and must be accepted, while 1067 counts as 4268 and may be refused; a refusal at 1008
      // or less would mean the estimate is too strict.
      EXPECT_GT(4 * size, 4096u - 64) << size;  // refused only near the limit
    }
  }
  ini.Close(h);
}

TEST_F(IniStoreTest, BinaryProfilesStayBinaryAndRefuseOversizedValues) {
  IniStore store;
  IniHandles ini(store);
  WriteFile(root_ / "os.ini", kEmptyBinary);
  INIHandle h = Open(ini, "os.ini");
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(ini.Put(h, "App", "Key", Bytes("value")));
  const std::string written = ReadFile(root_ / "os.ini");
  EXPECT_EQ(written.substr(0, 4), "\xFF\xFF\xFF\xFF");
  // Header, application record, "App" with NUL, key record, "Key" with NUL, and the value without
  // one: 77 bytes in all.
  EXPECT_EQ(written.size(), 20u + 20 + 4 + 24 + 4 + 5);
  // One byte more than a 16-bit length can express. The default file limit is far away, so this
  // refusal comes from the binary format, and the handle goes on reading the earlier value.
  EXPECT_FALSE(ini.Put(h, "App", "Key", Bytes(std::string(65536, 'x'))));
  EXPECT_EQ(ReadFile(root_ / "os.ini"), written);
  EXPECT_TRUE(NoTemporaryFiles());
  EXPECT_EQ(Get(ini, h, "App", "Key"), "value");
  EXPECT_TRUE(ini.Delete(h, "App", "Key"));
  EXPECT_EQ(ReadFile(root_ / "os.ini"), kEmptyBinary);  // its last key took the application
  ini.Close(h);
}

// Any name without NUL and any value, read back by a fresh process.
TEST_F(IniStoreTest, AnyBytesRoundTripThroughAFreshProcess) {
  // A fixed seed gives the same names and values in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  auto random = [&](std::size_t max, bool nul) {
    static const std::string kTricky[] = {" ",    "=",     "]",  "[",  ";",  "#", "$'",
                                          "u32:", "u32:9", "\r", "\n", "\\", "'", "\t"};
    std::string s;
    // The length is at least 1, since empty names cannot be written. The result may pass n by a
    // few characters when the last piece added is one of the longer ones, such as "u32:9".
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, max)(rng);
    while (s.size() < n) {
      // About one piece in three comes from the list of characters and prefixes with a meaning in
      // INI text; the rest are arbitrary bytes.
      s += rng() % 3 == 0 ? kTricky[rng() % std::size(kTricky)]
                          : std::string(1, static_cast<char>(rng() % 256));
    }
    // Names may not hold NUL, so for them it becomes the digit 0. Values keep theirs.
    if (!nul) std::replace(s.begin(), s.end(), '\0', '0');
    return s;
  };
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  for (const char* file : {"text.ini", "binary.ini"}) {
    SCOPED_TRACE(file);
    // An existing binary header decides the format: Create then opens this file instead of making
    // an empty text file.
    if (std::string_view(file) == "binary.ini") WriteFile(root_ / file, kEmptyBinary);
    std::map<std::pair<std::string, std::string>, std::string> expected;
    {
      IniStoreOptions options;
      // Flushing matters only for a system crash. Another process on the running system sees the
      // renamed files anyway, and some 150 changes go faster without it.
      options.durable = false;
      IniStore store(options);
      IniHandles ini(store);
      INIHandle h = Create(ini, file);
      ASSERT_NE(h, 0u);
      // The fixed items cover cases that chance may miss: spaces at the ends of names, names that
      // look like quoting or numbers, a bracket inside an application name, and four-byte values
      // that may be written as numbers. Random names that repeat simply replace the earlier
      // expectation.
      expected[{" lead", "trail "}] = every_byte;
      expected[{"$'x'", "u32:1"}] = " \r\n ";
      expected[{"a]b", "=;#"}] = "\0\0\0\0"s;
      expected[{"num", "n"}] = "\x01\0\0\0"s;
      for (int i = 0; i < 150; ++i)
        expected[{random(8, false), random(8, false)}] = random(64, true);
      for (const auto& [item, value] : expected) {
        ASSERT_TRUE(ini.Put(h, item.first, item.second, Bytes(value)));
      }
      ini.Close(h);
    }
    // The writing store is already gone, and the child makes a store of its own, so the values can
    // only come from the file. The child leaves by _exit: returning would run the rest of the
    // tests and remove the directory the parent still uses.
    const pid_t child = ::fork();
    if (child == 0) {
      IniStore fresh;
      IniHandles fresh_ini(fresh);
      const auto items = AllItems(fresh_ini, file);
      ::_exit(items == expected ? 0 : 1);
    }
    EXPECT_EQ(WaitChild(child), 0);
    // Both sides are booleans: the marker must be there for the binary file and must not be there
    // for the text file, so no change may switch the format.
    EXPECT_EQ(ReadFile(root_ / file).substr(0, 4) == "\xFF\xFF\xFF\xFF",
              std::string_view(file) == "binary.ini");
  }
}

TEST_F(IniStoreTest, ReadingNeverChangesAFile) {
  IniStore store;
  IniHandles ini(store);
  WriteFile(root_ / "f.ini", "[S]\r\nk = v\r\n");
  struct stat before {};
  ASSERT_EQ(::stat((root_ / "f.ini").c_str(), &before), 0);
  for (int i = 0; i < 3; ++i) {
    INIHandle h = Open(ini, "f.ini");
    EXPECT_EQ(Get(ini, h, "S", "k"), "v");
    EXPECT_TRUE(ini.Put(h, "S", "k", Bytes("v")));  // same value: nothing to write
    ini.Close(h);
  }
  struct stat after {};
  ASSERT_EQ(::stat((root_ / "f.ini").c_str(), &after), 0);
  // A new inode would mean the file was replaced, a new time that it was written in place. The CR
  // LF ends and the spaces around '=' show in addition that the equal Put did not tidy the text.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFile(root_ / "f.ini"), "[S]\r\nk = v\r\n");
}

TEST_F(IniStoreTest, WritesThroughALinkKeepPermissionsAndTheLink) {
  IniStore store;
  IniHandles ini(store);
  fs::create_directory(root_ / "real");
  WriteFile(root_ / "real" / "f.ini", "[S]\nk=1\n");
  ::chmod((root_ / "real" / "f.ini").c_str(), 0604);
  fs::create_symlink("real/f.ini", root_ / "link.ini");
  INIHandle h = Open(ini, "link.ini");
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(ini.Put(h, "S", "k", Bytes("2")));
  ini.Close(h);
  EXPECT_TRUE(fs::is_symlink(root_ / "link.ini"));
  EXPECT_EQ(ReadFile(root_ / "real" / "f.ini"), "[S]\nk=2\n");
  // Mode 0604 is chosen because it is unusual: a replacement file created with common default
  // permissions would not match it.
  EXPECT_EQ(fs::status(root_ / "real" / "f.ini").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
}

TEST_F(IniStoreTest, EveryFailedFileOperationLeavesTheOldFile) {
  platform::FailingFileOps failing;
  IniStoreOptions options;
  options.ops = &failing;
  IniStore store(options);
  IniHandles ini(store);
  const std::string old_text = "; keep\n[S]\nk=old\n";
  // For each format, the n-th file operation of a Put is made to fail, with n going up from 1
  // until a Put needs fewer than n operations. That run ends the loop, so each step of a change
  // has failed once, provided a Put needs fewer than 199 operations.
  for (const bool binary : {false, true}) {
    for (std::uint64_t n = 1; n < 200; ++n) {
      SCOPED_TRACE(n);
      const std::string old_bytes = binary ? kEmptyBinary : old_text;
      WriteFile(root_ / "f.ini", old_bytes);
      INIHandle h = Open(ini, "f.ini");
      ASSERT_NE(h, 0u);
      // Armed only after the open, so the count covers the Put alone, and disarmed before the
      // checks, which need working file access. The error alternates between a full disk and an
      // I/O error.
      failing.Arm(n, n % 2 == 0 ? ENOSPC : EIO);
      const bool stored = ini.Put(h, "S", "k", Bytes("new"));
      failing.Disarm();
      ini.Close(h);
      EXPECT_TRUE(NoTemporaryFiles());
      const std::string now = ReadFile(root_ / "f.ini");
      if (!failing.failed()) {
        EXPECT_TRUE(stored);
        break;
      }
      if (stored) {
        // Only the search for stale temporary files (the directory's open or read) may fail.
        EXPECT_TRUE(failing.failed_kind() == platform::FileOpKind::kOpenAt ||
                    failing.failed_kind() == platform::FileOpKind::kGetDents ||
                    failing.failed_kind() == platform::FileOpKind::kFstat);
      } else if (now != old_bytes) {
        // Only the directory flush after the rename may fail once the new file is in place.
        EXPECT_EQ(failing.failed_kind(), platform::FileOpKind::kFsync);
      }
      INIHandle check = Open(ini, "f.ini");
      ASSERT_NE(check, 0u);
      const std::optional<std::string> value = Get(ini, check, "S", "k");
      // The content must be wholly old or wholly new. It is new when the Put succeeded, and also
      // when the Put reported failure after the new file was in place; otherwise the text file
      // still says "old" and the binary one has no such item.
      EXPECT_EQ(value, stored || now != old_bytes
                           ? std::optional<std::string>("new")
                           : (binary ? std::nullopt : std::optional<std::string>("old")));
      ini.Close(check);
    }
  }
}

TEST_F(IniStoreTest, ReadOnlyFilesAreNotChanged) {
  // Whoever runs the test: the owner's write bit decides, as it does for a delete.
  IniStore store;
  IniHandles ini(store);
  WriteFile(root_ / "ro.ini", "[S]\nk=1\n");
  ::chmod((root_ / "ro.ini").c_str(), 0444);
  INIHandle h = Open(ini, "ro.ini");
  ASSERT_NE(h, 0u);
  // Opening needs no write permission, so the handle is valid and the refusal has to come from
  // each change.
  EXPECT_FALSE(ini.Put(h, "S", "k", Bytes("2")));
  EXPECT_FALSE(ini.Delete(h, "S", "k"));
  EXPECT_FALSE(ini.Delete(h, "S", ""));
  EXPECT_EQ(ReadFile(root_ / "ro.ini"), "[S]\nk=1\n");
  ini.Close(h);
}

TEST_F(IniStoreTest, UnchangedFilesComeFromTheCache) {
  IniStoreOptions options;
  options.settled_ns = 0;  // let a file written just now count as settled
  IniStore store(options);
  IniHandles ini(store);
  WriteFile(root_ / "f.ini", "[S]\nk=1\n");
  // Puts the file's time clearly before the moment the store looks at it, so that with settled_ns
  // at 0 the version counts as settled in spite of coarse timestamps.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  INIHandle a = Open(ini, "f.ini");
  INIHandle b = Open(ini, "f.ini");
  EXPECT_EQ(store.cache().entry_count(), 1u);
  EXPECT_TRUE(ini.Put(a, "S", "k", Bytes("2")));
  // The Put replaced the version in the cache's entry, so this open must notice the new identity
  // and may not be served the parse that `a` and `b` started with.
  INIHandle c = Open(ini, "f.ini");
  EXPECT_EQ(Get(ini, c, "S", "k"), "2");
  EXPECT_EQ(Get(ini, b, "S", "k"), "1");  // b still sees the version it opened
  for (INIHandle* h : {&a, &b, &c}) ini.Close(*h);
}

TEST_F(IniStoreTest, CachedFilesAreNotReadAgainButEveryOutsideChangeIsSeen) {
  platform::FailingFileOps ops;
  IniStoreOptions options;
  options.settled_ns = 0;
  options.ops = &ops;
  IniStore store(options);
  IniHandles ini(store);
  const fs::path file = root_ / "f.ini";
  WriteFile(file, "[S]\nk=1\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  INIHandle first = Open(ini, "f.ini");
  ASSERT_NE(first, 0u);
  // The parse must outlive its last handle in the cache; the first call of reads_of below then
  // finds it with no read.
  ini.Close(first);

  auto reads_of = [&](const char* path, std::string& value) {
    // No run reaches the largest 64-bit count, so nothing fails, and seen() gives the number of
    // pread calls since this point.
    ops.Arm(~std::uint64_t{0}, EIO, platform::FileOpKind::kPread);  // count reads only
    INIHandle h = ini.Create(At(ini, path));
    value = h != 0 ? Get(ini, h, "S", "k").value_or("") : "(none)";
    ini.Close(h);
    return ops.seen();
  };
  std::string value;
  EXPECT_EQ(reads_of("f.ini", value), 0u);
  EXPECT_EQ(value, "1");

  // Changed in place with the same size, replaced by another file, removed: each is read anew.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"2", [&] { WriteFile(file, "[S]\nk=2\n"); }},
      {"3",
       [&] {
         // The content has the same size as before but arrives by rename under another inode, so
         // neither the size nor the old inode can be relied on. The first change keeps both, and
         // only its time tells.
         WriteFile(root_ / "other", "[S]\nk=3\n");
         fs::rename(root_ / "other", file);
       }},
      {"(missing)", [&] { fs::remove(file); }},
  };
  for (const auto& [expected, change] : changes) {
    change();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(reads_of("f.ini", value), 0u) << expected;
    // For the removed file, Create makes an empty one, so the handle is valid and the item is
    // absent: the result is "", not "(none)", which would mean that opening failed.
    EXPECT_EQ(value, std::string(expected) == "(missing)" ? "" : expected);
  }
}

TEST_F(IniStoreTest, RecentlyChangedFilesAreNotCached) {
  IniStore store;  // default: only settled files are cached
  IniHandles ini(store);
  WriteFile(root_ / "f.ini", "[S]\nk=1\n");
  INIHandle h = Open(ini, "f.ini");
  EXPECT_EQ(store.cache().entry_count(), 0u);
  ini.Close(h);
}

// Reading a large file takes its memory from the budget for as long as its parse is held (the
// cache holds none), and readers of one settled version share one parse, also while it loads. A
// file larger than the whole budget still loads, alone; one that cannot get its memory in time
// cannot be opened.
TEST_F(IniStoreTest, LargeLoadsTakeTheirMemoryFromTheBudgetAndAreShared) {
  IniStoreOptions options;
  options.settled_ns = 0;
  options.cache_bytes = 0;  // nothing cached: every open that shares nothing loads
  IniStore store(options);
  // Twenty values of 100000 bytes make a text of 2000094 bytes: small against the 32 MiB budget,
  // but larger than the whole 1 MiB one used further down.
  std::string text = "[S]\n";
  for (int k = 0; k < 20; ++k) {
    text += "k" + std::to_string(k) + "=" + std::string(100000, 'x') + "\n";
  }
  WriteFile(root_ / "big.ini", text);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  MemoryBudget budget(std::size_t{32} << 20);
  store.SetMemoryBudget(&budget);
  const std::string value(100000, 'x');

  constexpr int kReaders = 8;
  std::vector<std::unique_ptr<IniHandles>> users;
  std::vector<INIHandle> handles(kReaders);
  for (int r = 0; r < kReaders; ++r) users.push_back(std::make_unique<IniHandles>(store));
  std::atomic<int> good{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    // Each thread uses its own IniHandles and its own element of `handles`, so the threads share
    // nothing but the store and the counter. The handles stay open after the join, because the
    // parse must still hold its memory when the budget is measured.
    readers.emplace_back([&, r] {
      handles[r] = Open(*users[r], "big.ini");
      good += Get(*users[r], handles[r], "S", "k7") == value;
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(good, kReaders);
  // One parse, not one per reader.
  const std::size_t used = budget.capacity() - budget.available();
  EXPECT_GT(used, text.size());
  // A single parse takes more than the text's size; eight separate ones would take at least eight
  // times as much. Closing the last handle then returns all of it.
  EXPECT_LT(used, 2 * text.size());
  for (int r = 0; r < kReaders; ++r) users[r]->Close(handles[r]);
  EXPECT_EQ(budget.available(), budget.capacity());

  // Larger than the whole budget: it waits until nobody else holds any, then loads alone.
  MemoryBudget small(1 << 20);
  store.SetMemoryBudget(&small);
  // Even 1000 bytes held by someone else keep an oversized load from starting, as it needs the
  // budget to itself.
  std::optional<MemoryReservation> other =
      small.Reserve(1000, MemoryBudget::Kind::Work, MemoryBudget::Patience{});
  ASSERT_TRUE(other);
  auto late = std::async(std::launch::async, [&] {
    INIHandle h = Open(*users[0], "big.ini");
    const bool read = Get(*users[0], h, "S", "k19") == value;
    const std::size_t left = small.available();
    users[0]->Close(h);
    return std::make_pair(read, left);
  });
  // Still waiting after 100 ms, the load is shown to be held back by the reservation. Releasing it
  // is what lets the other thread finish, so the reset must come before get(), or the open would
  // give up.
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  other.reset();
  const auto [read, left] = late.get();
  EXPECT_TRUE(read);
  // A load larger than the budget takes all of it, so nothing is left while the handle is open,
  // and closing it gives everything back.
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(small.available(), small.capacity());

  // Nobody lets go within the wait of command work: the file cannot be opened.
  other = small.Reserve(1000, MemoryBudget::Kind::Work, MemoryBudget::Patience{});
  EXPECT_EQ(Open(*users[0], "big.ini"), 0u);
  other.reset();

  // A cached parse holds none of the budget.
  IniStoreOptions caching = options;
  caching.cache_bytes = ProfileCache::kDefaultCapacity;
  IniStore cached_store(caching);
  cached_store.SetMemoryBudget(&budget);
  IniHandles user(cached_store);
  INIHandle h = Open(user, "big.ini");
  EXPECT_EQ(Get(user, h, "S", "k0"), value);
  user.Close(h);
  EXPECT_EQ(cached_store.cache().entry_count(), 1u);
  EXPECT_EQ(budget.available(), budget.capacity());
}

// Each writer adds keys of its own; a lost update would lose some of them for good.
TEST_F(IniStoreTest, ConcurrentThreadsLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kChanges = 500;
  IniStoreOptions options;
  options.durable = false;
  IniStore store(options);
  IniHandles ini(store);
  WriteFile(root_ / "shared.ini", "[S]\n");
  std::atomic<bool> failed{false};
  std::atomic<int> writers_done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      IniHandles mine(store);  // each thread its own handles, as each connection has
      for (int i = 0; i < kChanges && !failed; ++i) {
        INIHandle h = Open(mine, "shared.ini");
        // Key names are unique by thread and number, so no change may replace another and the
        // final count must be exactly 4 * 500 = 2000.
        if (h == 0 || !mine.Put(h, "S", "t" + std::to_string(t) + "-" + std::to_string(i),
                                Bytes(std::to_string(i)))) {
          failed = true;
        }
        mine.Close(h);
      }
      ++writers_done;
    });
  }
  // A reader meanwhile always finds a whole file. (It lists the applications: the key list of
  // "S" is still empty, a missing item, when the reader comes before the first change.)
  threads.emplace_back([&] {
    IniHandles mine(store);
    // Also stops on a failure, since writers leave their loops early then. They still count
    // themselves as done, so this loop ends either way.
    while (writers_done < kWriters && !failed) {
      INIHandle h = Open(mine, "shared.ini");
      if (h == 0 || !Get(mine, h, "", "")) failed = true;
      mine.Close(h);
    }
  });
  // All threads are joined before the first ASSERT: returning with a running std::thread would end
  // the whole process.
  for (std::thread& thread : threads) thread.join();
  ASSERT_FALSE(failed);
  const auto items = AllItems(ini, "shared.ini");
  EXPECT_EQ(items.size(), std::size_t{kWriters * kChanges});
}

TEST_F(IniStoreTest, ConcurrentProcessesLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kChanges = 500;
  WriteFile(root_ / "shared.ini", "[S]\n");
  std::vector<pid_t> children;
  for (int t = 0; t < kWriters; ++t) {
    // No store exists yet when the children are made, so none inherits locks or threads. Each
    // builds its own, and only the lock on the file itself keeps their changes apart.
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(120);
      IniStoreOptions options;
      options.durable = false;
      IniStore store(options);
      IniHandles ini(store);
      for (int i = 0; i < kChanges; ++i) {
        INIHandle h = Open(ini, "shared.ini");
        if (h == 0 || !ini.Put(h, "S", "p" + std::to_string(t) + "-" + std::to_string(i),
                               Bytes(std::to_string(i)))) {
          ::_exit(1);
        }
        ini.Close(h);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  // Waits for each child before the file is read, so the count covers all 2000 changes; a child
  // reports a failed open or Put by exit status 1.
  for (pid_t child : children) EXPECT_EQ(WaitChild(child), 0);
  IniStore store;
  IniHandles ini(store);
  EXPECT_EQ(AllItems(ini, "shared.ini").size(), std::size_t{kWriters * kChanges});
}

// The read-modify-write that W relies on: concurrent appends to one value all survive.
TEST_F(IniStoreTest, ConcurrentUpdatesOfOneValueMergeInOrder) {
  constexpr int kThreads = 4;
  constexpr int kAppends = 100;
  IniStoreOptions options;
  options.durable = false;
  IniStore store(options);
  IniHandles ini(store);
  WriteFile(root_ / "w.ini", "");
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      IniHandles mine(store);
      for (int i = 0; i < kAppends; ++i) {
        INIHandle h = Open(mine, "w.ini");
        // Asks for one byte more than the old value, or 1 when there is none, then copies the old
        // bytes and puts this thread's letter last. If two updates started from the same old
        // value, one letter would be lost, and the length would fall short of 4 * 100 = 400.
        const ValueUpdate append{
            [](ValueUpdate::OldValue old) { return std::uint64_t{old ? old->size() + 1 : 1}; },
            [&](ValueUpdate::OldValue old, std::span<std::uint8_t> out) {
              if (old) std::copy(old->begin(), old->end(), out.begin());
              out.back() = static_cast<std::uint8_t>('a' + t);
            }};
        const bool ok = mine.Update(h, "W", "v", append);
        if (!ok) failed = true;
        mine.Close(h);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_FALSE(failed);
  INIHandle h = Open(ini, "w.ini");
  const std::string value = Get(ini, h, "W", "v").value_or("");
  EXPECT_EQ(value.size(), std::size_t{kThreads * kAppends});
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(std::count(value.begin(), value.end(), 'a' + t), kAppends);
  }
  // An abandoned update writes nothing.
  EXPECT_FALSE(ini.Update(h, "W", "v", {[](auto) { return std::nullopt; }, [](auto, auto) {}}));
  EXPECT_EQ(Get(ini, h, "W", "v"), value);
  ini.Close(h);
}

// A writer killed at a random moment leaves a file that opens, holding every change it
// reported as done.
TEST_F(IniStoreTest, KilledWriterLeavesAWholeFile) {
  // fork copies the generator, so what the child draws does not change the parent's sequence of
  // delays.
  std::mt19937 rng(3);
  WriteFile(root_ / "crash.ini", "; survives\n[S]\nn=0\n");
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // The child reports through the pipe, because its memory is lost when it is killed, while
    // bytes already written stay readable.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      ::alarm(60);
      IniStore store;
      IniHandles ini(store);
      for (std::uint32_t i = 1;; ++i) {
        INIHandle h = Open(ini, "crash.ini");
        if (h == 0) ::_exit(1);
        // Padding of 0 to 2999 bytes changes the file's size from one round to the next, so a mix
        // of old and new content would not go unnoticed by matching lengths.
        const std::string payload(rng() % 3000, 'x');
        if (!ini.Put(h, "S", "n", Bytes(std::to_string(i))) ||
            !ini.Put(h, "S", "pad", Bytes(payload))) {
          ::_exit(2);
        }
        ini.Close(h);
        // Reported only after both changes were confirmed. A number this small is written to a
        // pipe in one piece, so the parent cannot receive half of one.
        if (::write(pipe_fds[1], &i, sizeof i) != sizeof i) ::_exit(3);
      }
    }
    ::close(pipe_fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Stays 0 when the child was killed before its first report. Otherwise the loop below keeps
    // the last number, and ends because the parent closed its own writing end and the child is
    // dead.
    std::uint32_t done = 0;
    std::uint32_t i;
    while (::read(pipe_fds[0], &i, sizeof i) == sizeof i) done = i;
    ::close(pipe_fds[0]);
    IniStore store;
    IniHandles ini(store);
    INIHandle h = Open(ini, "crash.ini");
    ASSERT_NE(h, 0u);
    const std::string n = Get(ini, h, "S", "n").value_or("");
    // The file may be ahead of the reports, as the kill can fall between the Put of i and its
    // report, but may not be behind them. With no report, a number left from an earlier round
    // passes as well.
    EXPECT_GE(std::stoul(n), done);
    EXPECT_EQ(ReadFile(root_ / "crash.ini").substr(0, 11), "; survives\n");
    // The next change cleans up whatever temporary file the crash left.
    EXPECT_TRUE(ini.Put(h, "S", "n", Bytes(n)));
    // The Put above stores the value already there and so writes nothing. This one differs in each
    // round and forces a real change, which is what removes a leftover temporary file.
    EXPECT_TRUE(ini.Put(h, "S", "after", Bytes(std::to_string(round))));
    EXPECT_TRUE(NoTemporaryFiles());
    ini.Close(h);
  }
}

// Real INI files: one change touches exactly its lines, and every other entry reads the same.
TEST_F(IniStoreTest, CorpusFilesChangeLosslessly) {
  const fs::path corpus = MORVALEN_INI_CORPUS;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no INI corpus at " << corpus;
  // Splits text into lines that keep their line ends, so a changed ending shows up as a
  // difference: "a\nb" gives "a\n" and "b".
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t p = 0; p < text.size();) {
      const std::size_t nl = text.find('\n', p);
      const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
      out.push_back(text.substr(p, end - p));
      p = end;
    }
    return out;
  };
  IniStoreOptions options;
  options.durable = false;
  IniStore store(options);
  IniHandles ini(store);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    const std::string original = ReadFile(entry.path());
    WriteFile(root_ / "c.ini", original);
    const auto items = AllItems(ini, "c.ini");
    EXPECT_EQ(ReadFile(root_ / "c.ini"), original);  // reading changed nothing
    // Files without items have still been checked for being left alone by reading, but offer no
    // key to change.
    if (items.empty()) continue;
    // Takes the first item in map order and copies its names, as `items` serves as the base of
    // each expectation below. Each of the four changes starts from the original text again.
    const auto [app, key] = items.begin()->first;
    const auto old_lines = lines(original);

    // Update: one line differs, and only after its '='.
    INIHandle h = Open(ini, "c.ini");
    ASSERT_TRUE(ini.Put(h, app, key, Bytes("NEW VALUE")));
    ini.Close(h);
    auto new_lines = lines(ReadFile(root_ / "c.ini"));
    // Must hold before the loop below, which walks both lists by the same index.
    ASSERT_EQ(new_lines.size(), old_lines.size());
    int differing = 0;
    for (std::size_t i = 0; i < old_lines.size(); ++i) {
      if (old_lines[i] == new_lines[i]) continue;
      ++differing;
      const std::size_t eq = old_lines[i].find('=');
      EXPECT_EQ(new_lines[i].substr(0, eq + 1), old_lines[i].substr(0, eq + 1));
      EXPECT_NE(new_lines[i].find("NEW VALUE"), std::string::npos);
    }
    EXPECT_EQ(differing, 1);
    auto expected = items;
    expected[{app, key}] = "NEW VALUE";
    EXPECT_EQ(AllItems(ini, "c.ini"), expected);

    // New key: one line more, all old lines in order around it.
    WriteFile(root_ / "c.ini", original);
    h = Open(ini, "c.ini");
    ASSERT_TRUE(ini.Put(h, app, "Brand New Key", Bytes("v")));
    ini.Close(h);
    new_lines = lines(ReadFile(root_ / "c.ini"));
    ASSERT_EQ(new_lines.size(), old_lines.size() + 1);
    // Compares only the beginning of the line, since its end may be LF, CR LF or nothing,
    // depending on the file.
    const auto added = std::find_if(new_lines.begin(), new_lines.end(), [](const std::string& l) {
      return l.starts_with("Brand New Key=v");
    });
    ASSERT_NE(added, new_lines.end());
    // Takes the added line out again; what remains must be the old file, line for line and in
    // order.
    std::vector<std::string> without(new_lines.begin(), added);
    without.insert(without.end(), added + 1, new_lines.end());
    if (!original.empty() && original.back() != '\n') {
      // The old last line gained the usual line end, and the new last line has none.
      EXPECT_EQ(without.back().substr(0, old_lines.back().size()), old_lines.back());
      without.back() = old_lines.back();
    }
    EXPECT_EQ(without, old_lines);
    expected = items;
    expected[{app, "Brand New Key"}] = "v";
    EXPECT_EQ(AllItems(ini, "c.ini"), expected);

    // Delete: exactly the key's lines go.
    WriteFile(root_ / "c.ini", original);
    h = Open(ini, "c.ini");
    ASSERT_TRUE(ini.Delete(h, app, key));
    ini.Close(h);
    new_lines = lines(ReadFile(root_ / "c.ini"));
    EXPECT_LT(new_lines.size(), old_lines.size());
    std::size_t j = 0;
    for (const std::string& line : old_lines) {
      // Moves on in the new file only when its next line turns up in the old one. Old a, b, c
      // against new a, c takes j to 1, leaves it at b, and takes it to 2, the end; a line that was
      // altered or moved would stop j short of it.
      if (j < new_lines.size() && new_lines[j] == line) ++j;
    }
    EXPECT_EQ(j, new_lines.size());  // the new file is the old one with lines taken out
    expected = items;
    expected.erase({app, key});
    EXPECT_EQ(AllItems(ini, "c.ini"), expected);

    // New application at the end.
    WriteFile(root_ / "c.ini", original);
    h = Open(ini, "c.ini");
    ASSERT_TRUE(ini.Put(h, "Brand New App", "k", Bytes("v")));
    ini.Close(h);
    const std::string appended = ReadFile(root_ / "c.ini");
    // The original bytes must be an unchanged prefix, so everything belonging to the new
    // application comes after them.
    ASSERT_EQ(appended.substr(0, original.size()), original);
  }
  // A missing corpus directory skips the test, but an existing one without files fails here
  // instead of passing with nothing checked.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace morvalen
