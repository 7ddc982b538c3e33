/*
 * Checks reading, refusal and editing of binary profiles against images laid out by hand, so that
 * the parser also meets layouts Serialize would not write. Image sets the fields at chosen
 * offsets, and its bytes go to BinaryProfile::Parse. Edits put a whole new file in `out`, which is
 * parsed again to see their effect. The profile being edited stays as it was, so successive edits
 * in one test all start from the same content.
 */
#include "inistore/binary_profile.h"

#include <gtest/gtest.h>

#include <string>

#include "inistore/profile.h"

namespace morvalen {
namespace {

using namespace std::string_literals;

// Builds a profile byte by byte: fields are placed at chosen offsets, so records can be put in
// any order, with gaps, or broken on purpose.
class Image {
 public:
  // Signature and length are enough for a valid empty profile of 20 bytes: the zero left at offset
  // 4 means no first application. The fields at 12 and 16 must stay zero.
  explicit Image(std::size_t size) : bytes_(size, '\0') {
    U32(0, 0xFFFFFFFFu);
    U32(8, static_cast<std::uint32_t>(size));
  }
  // Shifts fix the little-endian order whatever the host's: 300 (0x12C) is stored as 2C 01 00 00.
  // The offset is not checked, so the four bytes must lie inside the image.
  Image& U32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  Image& U16(std::size_t at, std::uint32_t v) {
    bytes_[at] = static_cast<char>(v & 0xFF);
    bytes_[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    return *this;
  }
  // The text must fit before the end: replace() would otherwise lengthen the string, and the
  // length field set by the constructor would no longer match.
  Image& Text(std::size_t at, const std::string& s) {
    bytes_.replace(at, s.size(), s);
    return *this;
  }
  Image& First(std::uint32_t at) { return U32(4, at); }
  // Application record at `at`; the name (with its NUL) at name_at.
  Image& App(std::size_t at, std::uint32_t next, std::uint32_t first_key, std::size_t name_at,
             const std::string& name) {
    U32(at, next).U32(at + 4, first_key).U32(at + 8, 0);
    // The stored name length counts the NUL, so "App1" gives 5, written twice because the format
    // holds two copies that must agree.
    U16(at + 12, name.size() + 1).U16(at + 14, name.size() + 1).U32(at + 16, name_at);
    return Text(name_at, name + '\0');
  }
  Image& Key(std::size_t at, std::uint32_t next, std::size_t name_at, const std::string& name,
             std::size_t value_at, const std::string& value) {
    U32(at, next).U32(at + 4, 0);
    U16(at + 8, name.size() + 1).U16(at + 10, name.size() + 1).U32(at + 12, name_at);
    // Unlike a name, a value has no terminator and its length is exact: "v2" gives 2, and an empty
    // value gives 0.
    U16(at + 16, value.size()).U16(at + 18, value.size()).U32(at + 20, value_at);
    Text(name_at, name + '\0');
    return Text(value_at, value);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Two applications, out of order and with gaps: B's record lies after A's keys, a key record
// before its application, names far from their records.
Image ScatteredImage() {
  Image image(400);
  // The links run 300 (App1) to 100 (App2) to 0, the end. App1's keys run 200 (k2) to 40 (k1) to
  // 0, and App2 has the single key at 130.
  image.First(300);
  image.App(300, 100, 200, 360, "App1");     // first in link order, stored late
  image.Key(200, 40, 380, "k2", 390, "v2");  // k2 then k1
  image.Key(40, 0, 70, "k1", 75, "value1");
  image.App(100, 0, 130, 120, "App2");
  image.Key(130, 0, 160, "empty", 170, "");
  return image;
}

TEST(BinaryProfileTest, ReadsRecordsInLinkOrderWhereverTheyLie) {
  const auto profile = BinaryProfile::Parse(ScatteredImage().bytes());
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->Applications(), (std::vector<std::string_view>{"App1", "App2"}));
  EXPECT_EQ(profile->Keys("App1"), (std::vector<std::string_view>{"k2", "k1"}));
  EXPECT_EQ(profile->Find("App1", "k1"), "value1");
  EXPECT_EQ(profile->Find("App1", "k2"), "v2");
  EXPECT_EQ(profile->Find("App2", "empty"), "");
  EXPECT_EQ(profile->Find("App2", "k1"), std::nullopt);
}

TEST(BinaryProfileTest, EmptyProfileAndLargestValue) {
  Image empty(20);
  const auto profile = BinaryProfile::Parse(empty.bytes());
  ASSERT_NE(profile, nullptr);
  EXPECT_TRUE(profile->Applications().empty());

  // 65535 is the largest length a 16-bit field can hold. The leading NUL shows that the value is
  // measured by its length, not cut at a terminator.
  std::string value(65535, 'x');
  value[0] = '\0';
  std::string out;
  ASSERT_EQ(profile->Put("A", "k", value, out), EditResult::kChanged);
  const auto written = BinaryProfile::Parse(out);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->Find("A", "k"), value);
  EXPECT_EQ(profile->Put("A", "k", value + "y", out), EditResult::kRefused);
  // A name's length includes its NUL, so 65535 characters would need 65536, one more than the
  // field holds; the longest name is 65534.
  EXPECT_EQ(profile->Put(std::string(65535, 'a'), "k", "v", out), EditResult::kRefused);
}

TEST(BinaryProfileTest, RefusesMalformedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  // Each case changes a fresh copy of the valid image, so a refusal comes from that change alone.
  auto with = [&](const char* name, auto change) {
    Image image = ScatteredImage();
    change(image);
    cases.push_back({name, image.bytes()});
  };
  cases.push_back({"only the signature", "\xFF\xFF\xFF\xFF"s});
  // The length field says 12, which is the true size, so only the 20-byte minimum can refuse this
  // one. The s suffix keeps the embedded NULs.
  cases.push_back({"short header", "\xFF\xFF\xFF\xFF\0\0\0\0\x0C\0\0\0"s});
  cases.push_back({"signature then text", "\xFF\xFF\xFF\xFF[S]\nk=v\nmore text here\n"s});
  with("wrong length field", [](Image& i) { i.U32(8, 399); });
  with("zero field set", [](Image& i) { i.U32(12, 1); });
  with("second zero field set", [](Image& i) { i.U32(16, 7); });
  with("first offset in header", [](Image& i) { i.First(4); });
  with("first offset past end", [](Image& i) { i.First(400); });
  with("record crosses end", [](Image& i) { i.First(390); });
  with("application cycle", [](Image& i) { i.U32(100, 300); });
  with("application links itself", [](Image& i) { i.U32(300, 300); });
  with("key cycle", [](Image& i) { i.U32(40, 200); });
  // Offset 104 is App2's first-key field (100 + 4), here pointed at App1's k2.
  with("key shared by two applications", [](Image& i) { i.U32(104, 200); });
  // In 32-bit arithmetic this offset plus the 24-byte record wraps round to 8 and would seem to be
  // in range.
  with("key offset out of range", [](Image& i) { i.U32(200, 0xFFFFFFF0u); });
  with("key record crosses end", [](Image& i) { i.U32(200, 380); });
  with("name length copies differ", [](Image& i) { i.U16(312, 4); });
  with("key length copies differ", [](Image& i) { i.U16(210, 9); });
  with("value length copies differ", [](Image& i) { i.U16(58, 5); });
  // 364 holds the NUL that ends "App1" (360 + 4).
  with("name without NUL", [](Image& i) { i.Text(364, "X"); });
  with("name length zero", [](Image& i) { i.U16(312, 0).U16(314, 0); });
  // 398 lies inside the 400 bytes, but the 5-byte name would end at 403.
  with("name offset past end", [](Image& i) { i.U32(316, 398); });
  with("name offset huge", [](Image& i) { i.U32(316, 0xFFFFFFFFu); });
  with("value past end", [](Image& i) { i.U32(220, 399); });
  with("value length past end", [](Image& i) { i.U16(216, 0xFFFF).U16(218, 0xFFFF); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BinaryProfile::Parse(c.bytes), nullptr);
    EXPECT_EQ(ParseProfile(c.bytes), nullptr);  // and never taken for text
  }
}

TEST(BinaryProfileTest, EditsRewriteCompactedAndKeepEveryRecord) {
  Image image(200);
  image.First(20);
  image.App(20, 70, 40, 150, "A");
  image.Key(40, 0, 152, "k", 154, "1");
  image.App(70, 0, 90, 156, "A");  // a second "A": kept, never read
  image.Key(90, 120, 158, "k", 160, "2");
  image.Key(120, 0, 162, "j", 164, "3");
  const auto profile = BinaryProfile::Parse(image.bytes());
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->Find("A", "k"), "1");
  EXPECT_EQ(profile->Find("A", "j"), std::nullopt);

  std::string out;
  // Only the first "A" takes the new value; the size check below counts the second one's keys at
  // their old lengths.
  ASSERT_EQ(profile->Put("A", "k", "new", out), EditResult::kChanged);
  auto edited = BinaryProfile::Parse(out);
  ASSERT_NE(edited, nullptr);
  EXPECT_EQ(edited->Find("A", "k"), "new");
  // Compacted: header, then each application with its name and its keys.
  EXPECT_EQ(out.size(), 20u + (20 + 2) + (24 + 2 + 3) + (20 + 2) + (24 + 2 + 1) + (24 + 2 + 1));

  ASSERT_EQ(profile->DeleteKey("A", "k", out), EditResult::kChanged);
  edited = BinaryProfile::Parse(out);
  ASSERT_NE(edited, nullptr);
  // "k" went from both records; the first "A" lost its last key and went with it.
  EXPECT_EQ(edited->Find("A", "j"), "3");
  EXPECT_EQ(edited->Keys("A"), (std::vector<std::string_view>{"j"}));

  ASSERT_EQ(profile->DeleteApplication("A", out), EditResult::kChanged);
  EXPECT_EQ(out.size(), 20u);
  EXPECT_EQ(BinaryProfile::Parse(out)->Applications().size(), 0u);
  EXPECT_EQ(profile->DeleteKey("A", "missing", out), EditResult::kUnchanged);
}

TEST(BinaryProfileTest, AnyBytesRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string names;
  // Names start from byte 1 because a NUL would end them, while the value covers all 256 bytes.
  for (int b = 1; b < 256; ++b) names.push_back(static_cast<char>(b));
  auto profile = BinaryProfile::Parse(Image(20).bytes());
  std::string out;
  ASSERT_EQ(profile->Put(names, " =]$'u32:\r\n", all, out), EditResult::kChanged);
  // Replacing the profile means the lookup below can only be answered from the written bytes.
  profile = BinaryProfile::Parse(out);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->Find(names, " =]$'u32:\r\n"), all);
}

}  // namespace
}  // namespace morvalen
