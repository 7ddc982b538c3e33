/*
 * Runs Screen against an in-memory video device and compares two views of the result: the position
 * Screen believes it has, and the rows, cursor and scroll count the device ended up with. Every
 * case builds its own device and Screen, so no position or region carries over. The process-wide
 * screen and its lock are not involved.
 */
#include "diag/screen.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/testing/memory_video_device.h"

namespace morvalen {
namespace {

using platform::MemoryVideoDevice;

struct Position {
  std::uint32_t row;
  std::uint32_t column;
  bool operator==(const Position&) const = default;
};

Position At(const Screen& screen) { return {screen.row(), screen.column()}; }

TEST(ScreenTest, WrapsLazilyAndScrollsAtTheBottomOfAn80x25Screen) {
  const std::string a200(200, 'a');
  struct Case {
    const char* name;
    Position start;
    // Separate texts matter: a line break left pending by one write is carried out by the next
    // non-empty one.
    std::vector<std::string> texts;  // written one after the other
    // The column may equal the width, because a full line stays unbroken until more text comes.
    Position end;
    std::vector<std::pair<std::uint32_t, std::string>> rows;  // expected row contents
    int scrolls;
  };
  // The scrolling case starts at (24, 70): ten characters fill the row, the scroll lifts it to row
  // 23, and XYZ lands on the new bottom row, ending at column 3.
  const Case cases[] = {
      {"200 characters fill two lines and 40 of a third",
       {0, 0},
       {a200},
       {2, 40},
       {{0, std::string(80, 'a')}, {1, std::string(80, 'a')}, {2, std::string(40, 'a')}},
       0},
      {"exactly 80 characters stay on the line",
       {0, 0},
       {std::string(80, 'b')},
       {0, 80},
       {{0, std::string(80, 'b')}, {1, ""}},
       0},
      {"the next text after 80 starts on the next line",
       {0, 0},
       {std::string(80, 'b'), "c"},
       {1, 1},
       {{0, std::string(80, 'b')}, {1, "c"}},
       0},
      {"past the bottom row's edge scrolls once",
       {24, 70},
       {"0123456789XYZ"},
       {24, 3},
       {{23, std::string(70, ' ') + "0123456789"}, {24, "XYZ"}},
       1},
      {"empty text changes nothing", {3, 7}, {""}, {3, 7}, {{3, ""}}, 0},
      {"text that starts with NUL changes nothing",
       {3, 7},
       {std::string("\0abc", 4)},
       {3, 7},
       {{3, ""}},
       0},
      {"text stops at its first NUL", {0, 0}, {std::string("ab\0cd", 5)}, {0, 2}, {{0, "ab"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryVideoDevice device(25, 80);
    // The cursor must be placed before the Screen is built, because the constructor takes its
    // starting position from it.
    device.PlaceCursor(c.start.row, c.start.column);
    Screen screen(device, true);
    EXPECT_EQ(screen.columns(), 80u);
    EXPECT_EQ(screen.last_row(), 24u);
    for (const std::string& text : c.texts) screen.WriteText(text);
    EXPECT_EQ(At(screen), c.end);
    // Expected rows carry no trailing blanks, and an untouched row compares equal to empty text.
    for (const auto& [row, text] : c.rows) EXPECT_EQ(device.Row(row), text) << "row " << row;
    EXPECT_EQ(device.scrolls(), c.scrolls);
  }
}

TEST(ScreenTest, NewLineMovesDownScrollsOnTheBottomAndJumpsAboveTheScrollingRegion) {
  struct Case {
    Position start;
    std::uint32_t scroll_top;  // 0: whole screen
    Position end;
    int scrolls;
  };
  const Case cases[] = {
      {{0, 5}, 0, {1, 0}, 0},    {{23, 79}, 0, {24, 0}, 0},
      {{24, 10}, 0, {24, 0}, 1}, {{4, 3}, 5, {0, 0}, 0},  // above the region: back to the top
      {{24, 0}, 5, {24, 0}, 1},
  };
  for (const Case& c : cases) {
    MemoryVideoDevice device(25, 80);
    Screen screen(device, true);
    // This has to come before SetPosition, since SetScrollTop itself moves to the region's first
    // row.
    if (c.scroll_top != 0) screen.SetScrollTop(c.scroll_top, 0);
    screen.SetPosition(c.start.row, c.start.column);
    // The marker lines go straight to the device, which leaves the Screen's own position at the
    // start of the case.
    device.WriteCharStr("top line", 0, 0);
    device.WriteCharStr("bottom line", 24, 0);
    screen.NewLine();
    EXPECT_EQ(At(screen), c.end) << c.start.row;
    // NewLine must take the visible cursor along, not just the stored position.
    EXPECT_EQ(device.cursor_row(), c.end.row);
    EXPECT_EQ(device.scrolls(), c.scrolls);
    if (c.scrolls == 1) {
      EXPECT_EQ(device.Row(23), "bottom line");
      EXPECT_EQ(device.Row(24), "");
      // A whole-screen scroll pushes the top line out, while a region starting at row 5 leaves row
      // 0 alone.
      EXPECT_EQ(device.Row(0), c.scroll_top == 0 ? "" : "top line");
    }
  }
}

TEST(ScreenTest, GeometryFollowsTheModeQueryAndTheProcessType) {
  {
    // Both sizes differ from the 80 x 25 defaults, so the values can only have come from the
    // device; 50 rows make 49 the last row.
    MemoryVideoDevice device(50, 132);
    device.PlaceCursor(7, 9);
    Screen screen(device, true);
    EXPECT_EQ(screen.columns(), 132u);
    EXPECT_EQ(screen.last_row(), 49u);
    EXPECT_EQ(At(screen), (Position{7, 9}));
    EXPECT_TRUE(screen.layout_known());
  }
  {  // a mode with 0 rows: defaults, no positioned writes, no scrolling region
    MemoryVideoDevice device(0, 0);
    Screen screen(device, true);
    EXPECT_EQ(screen.columns(), 80u);
    EXPECT_EQ(screen.last_row(), 24u);
    EXPECT_FALSE(screen.layout_known());
    screen.WriteAt(3, 0, "hidden");
    // Had this call taken effect, the position would now be (5, 0), not (0, 0).
    screen.SetScrollTop(5, 0);
    EXPECT_EQ(device.Row(3), "");
    EXPECT_EQ(At(screen), (Position{0, 0}));
  }
  {  // detached: 80 x 25 from (0, 0); the device is not asked
    MemoryVideoDevice device(50, 132);
    device.PlaceCursor(7, 9);
    Screen screen(device, false);
    // Checked right after construction, before anything else can use the device.
    EXPECT_EQ(device.calls(), 0);
    EXPECT_EQ(screen.columns(), 80u);
    EXPECT_EQ(screen.last_row(), 24u);
    EXPECT_EQ(At(screen), (Position{0, 0}));
    EXPECT_FALSE(screen.attached());
  }
}

TEST(ScreenTest, WriteAtKeepsThePositionAndClearBlanksTheScreen) {
  MemoryVideoDevice device(25, 80);
  Screen screen(device, true);
  screen.SetPosition(2, 3);
  screen.WriteAt(10, 75, "abcdefgh");  // no line break: cut at the edge
  // From column 75 of 80 five characters fit, so "fgh" is dropped and does not reach row 11.
  EXPECT_EQ(device.Row(10), std::string(75, ' ') + "abcde");
  EXPECT_EQ(device.Row(11), "");
  EXPECT_EQ(At(screen), (Position{2, 3}));
  screen.Clear();
  EXPECT_EQ(device.Row(10), "");
  // No scrolling region was set, so its first row, where Clear goes, is 0.
  EXPECT_EQ(At(screen), (Position{0, 0}));
}

TEST(ScreenTest, ContinuationLinesAreIndented) {
  MemoryVideoDevice device(25, 10);
  Screen screen(device, true);
  screen.SetScrollTop(0, 2);
  // Ten of the 16 characters fill row 0; the other six follow an indent of 2, which ends the text
  // at column 8.
  screen.WriteText("0123456789abcdef");
  EXPECT_EQ(device.Row(0), "0123456789");
  EXPECT_EQ(device.Row(1), "  abcdef");
  EXPECT_EQ(At(screen), (Position{1, 8}));
}

TEST(ScreenTest, WritesNumbersInDecimal) {
  struct Case {
    // 64 bits hold both the largest cardinal and INT_MIN.
    std::int64_t value;  // written as a cardinal when >= 0 and fitting 32 bits unsigned
    bool as_integer;
    const char* text;
  };
  // Zero must still give one digit, 1000 must keep its inner zeros, and the magnitude of INT_MIN
  // does not fit a signed 32-bit integer.
  const Case cases[] = {
      {0, false, "0"},
      {7, false, "7"},
      {1000, false, "1000"},
      {4294967295, false, "4294967295"},
      {-1, true, "-1"},
      {INT_MIN, true, "-2147483648"},
      {INT_MAX, true, "2147483647"},
  };
  for (const Case& c : cases) {
    MemoryVideoDevice device(25, 80);
    Screen screen(device, true);
    if (c.as_integer) {
      screen.WriteInteger(static_cast<std::int32_t>(c.value));
    } else {
      screen.WriteCardinal(static_cast<std::uint32_t>(c.value));
    }
    EXPECT_EQ(device.Row(0), c.text);
  }
}

}  // namespace
}  // namespace morvalen
