/*
 * Compares the console texts with exact expected strings, using string streams in place of
 * standard output. The cases lean on the extremes: the smallest and largest numbers, and the
 * longest address.
 */
#include "server/console.h"

#include <gtest/gtest.h>

#include <sstream>

namespace morvalen {
namespace {

TEST(ConsoleTest, ReadableSettingsWarningNamesTheFileAndAChmodTheShellTakesAsIs) {
  EXPECT_EQ(ReadableSettingsWarning("/var/lib/morvalen/Morvalen.ini"),
            "Warning: /var/lib/morvalen/Morvalen.ini holds the password and other users may read "
            "it; fix with: chmod 600 /var/lib/morvalen/Morvalen.ini");
  // The blank and the apostrophe call for quoting, but only in the command; the first mention of
  // the path stays as it is.
  EXPECT_EQ(ReadableSettingsWarning("/srv/it's here/Morvalen.ini"),
            "Warning: /srv/it's here/Morvalen.ini holds the password and other users may read "
            "it; fix with: chmod 600 '/srv/it'\\''s here/Morvalen.ini'");
}

TEST(ConsoleTest, WriteNumber) {
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0, "0"}, {7, "7"}, {3560, "3560"}, {4294967295u, "4294967295"}};
  for (const auto& [value, text] : cases) {
    std::ostringstream out;
    WriteNumber(out, value);
    EXPECT_EQ(out.str(), text);
  }
}

TEST(ConsoleTest, AddressTextFillsSeventeenCharactersAtMost) {
  AddressText text;
  // The filler makes a character that was never written show up in the comparison.
  text.fill('#');
  EXPECT_EQ(AddressToText({255, 255, 255, 255}, text), 17u);
  EXPECT_EQ(std::string(text.data(), 17), "[255.255.255.255]");

  text.fill('#');
  EXPECT_EQ(AddressToText({10, 0, 0, 1}, text), 10u);
  // Length 11 takes in the NUL after the ten characters of text; without an explicit length the
  // expected string would stop before it.
  EXPECT_EQ(std::string(text.data(), 11), std::string("[10.0.0.1]\0", 11));
}

TEST(ConsoleTest, BannerShowsVersionAndHostAddressMostSignificantByteFirst) {
  // Four different bytes in the first row would expose a swapped order.
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0xC0A80102u, "Morvalen v2.9\n[192.168.1.2]\n"},
      {0, "Morvalen v2.9\n[0.0.0.0]\n"},
  };
  for (const auto& [host_id, text] : cases) {
    std::ostringstream out;
    WriteBanner(out, host_id);
    EXPECT_EQ(out.str(), text);
  }
}

}  // namespace
}  // namespace morvalen
