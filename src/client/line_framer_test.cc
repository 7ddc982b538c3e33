/*
 * Feeds LineFramer streams cut in different ways and checks the lines, the pending bytes and the
 * exact limit.
 */
#include "client/line_framer.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvalen::client {
namespace {

// Stops at the first nullopt, which an overflow gives just as an incomplete line does.
std::vector<std::string> Drain(LineFramer& framer) {
  std::vector<std::string> lines;
  while (auto line = framer.Next()) lines.push_back(*line);
  return lines;
}

TEST(LineFramerTest, SameLinesAtEverySplit) {
  const std::string stream = "+\r\n+0A0B\r\n-\r\n\r\nlast\n";
  const std::vector<std::string> expected{"+", "+0A0B", "-", "", "last"};
  // Runs up to and including the full size, so an empty first or second part is covered, as are
  // cuts between CR and LF.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    LineFramer framer(64);
    framer.Append(stream.substr(0, split));
    std::vector<std::string> lines = Drain(framer);
    framer.Append(stream.substr(split));
    for (std::string& line : Drain(framer)) lines.push_back(line);
    EXPECT_EQ(lines, expected) << "split at " << split;
    EXPECT_EQ(framer.pending(), 0u);
  }
}

TEST(LineFramerTest, ByteByByteKeepsAnIncompleteLine) {
  LineFramer framer(64);
  for (char c : std::string("+AB\r")) {
    framer.Append(std::string(1, c));
    EXPECT_EQ(framer.Next(), std::nullopt);
  }
  // The CR is still pending: whether it belongs to a line end is known only once the next byte
  // arrives.
  EXPECT_EQ(framer.pending(), 4u);
  framer.Append("\n");
  EXPECT_EQ(framer.Next(), "+AB");
}

TEST(LineFramerTest, OverlongLineOverflows) {
  LineFramer framer(8);
  framer.Append("+1234567");  // 8 bytes without LF: the line can no longer fit
  EXPECT_EQ(framer.Next(), std::nullopt);
  EXPECT_TRUE(framer.overflowed());
  // The limit includes the line end: "+12345" with CR LF is exactly 8 bytes and passes, while one
  // more digit makes 9 and overflows.
  LineFramer exact(8);
  exact.Append("+12345\r\n");
  EXPECT_EQ(exact.Next(), "+12345");
  LineFramer over(8);
  over.Append("+123456\r\n");
  EXPECT_EQ(over.Next(), std::nullopt);
  EXPECT_TRUE(over.overflowed());
}

}  // namespace
}  // namespace morvalen::client
