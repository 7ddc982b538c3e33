// Direct text output on the screen, for fault lines.
//
// Design: one process-wide Screen with its own output position and geometry writes through the
// video device on standard error (a null device when the process is detached). The output
// operations take no lock; a writer holds ScreenLock around a whole message (lock, texts, new
// line, unlock), so that two tasks failing at once produce two whole lines. The fault reporters
// are the only writers and stop the process afterwards, so the screen lock is always the last
// lock taken: it never comes before any other lock. ScreenLock is a recursive platform mutex.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/video_device.h"

namespace morvalen {

/// A screen's output state over one video device: position, geometry, scrolling region. Text is
/// broken lazily at the right edge; a new line on the bottom row scrolls. Not thread-safe: the
/// process-wide screen is serialised by ScreenLock.
class Screen {
 public:
  /// Initialises from `device` (not owned; must outlive the screen). `attached` false (a detached
  /// process): 80 x 25, position (0, 0), the device is not asked anything. Attached: the device's
  /// mode and cursor; a mode with 0 rows keeps 80 x 25 and disables WriteAt and SetScrollTop.
  Screen(platform::VideoDevice& device, bool attached);

  /// Writes `text` (up to its first NUL) at the output position, breaking at the right edge.
  void WriteText(std::string_view text);
  /// WriteText of one character; a NUL writes nothing.
  void WriteChar(char c);
  /// Moves to the start of the next line, scrolling the region up on the bottom row.
  void NewLine();
  /// Moves the output position and the visible cursor.
  void SetPosition(std::uint32_t row, std::uint32_t column);
  /// Blanks the whole screen and goes to the start of the scrolling region.
  void Clear();
  /// Writes `text` (up to its first NUL) at (row, column) without moving the output position or
  /// breaking lines. Only when the layout is known.
  void WriteAt(std::uint32_t row, std::uint32_t column, std::string_view text);
  /// Sets the scrolling region's first row and the indent of continuation lines (at most 128 and
  /// less than the width), and goes to (top, 0). Only when the layout is known.
  void SetScrollTop(std::uint32_t top, std::uint32_t indent);
  /// Output position := the visible cursor's position (attached only).
  void ReadCursor();
  /// Visible cursor := the output position (attached only).
  void ShowCursor();
  /// Writes `n` in decimal, no leading zeros.
  void WriteCardinal(std::uint32_t n);
  /// Writes `n` in decimal with a leading "-" when negative (the most negative value included).
  void WriteInteger(std::int32_t n);

  bool attached() const { return attached_; }
  bool layout_known() const { return layout_known_; }
  std::uint32_t columns() const { return columns_; }
  std::uint32_t last_row() const { return last_row_; }
  std::uint32_t row() const { return row_; }
  std::uint32_t column() const { return column_; }

 private:
  platform::VideoDevice& device_;
  bool attached_;
  bool layout_known_ = true;
  std::uint32_t columns_ = 80;
  std::uint32_t last_row_ = 24;
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
  std::uint32_t scroll_top_ = 0;
  std::uint32_t wrap_indent_ = 0;
};

/// Once-only initialisation of the process-wide screen: the video device on standard error, or
/// a null device when platform::CurrentProcessType() is detached, and ScreenLock. Every function
/// below initialises on first use; start-up calls this early from the main thread.
void InitScreen();

/// Takes ScreenLock, with no time limit (recursive). Answers of the lock calls are ignored.
void LockScreen();
/// Gives back one LockScreen.
void UnlockScreen();

/// The process-wide Screen's operations, under the rule above: hold ScreenLock for a whole
/// message. Meanings as in Screen.
void ScreenWriteText(std::string_view text);
void ScreenWriteChar(char c);
void ScreenNewLine();
void ScreenSetPosition(std::uint32_t row, std::uint32_t column);
void ScreenClear();
void ScreenWriteAt(std::uint32_t row, std::uint32_t column, std::string_view text);
void ScreenSetScrollTop(std::uint32_t top, std::uint32_t indent);
void ScreenReadCursor();
void ScreenShowCursor();
void ScreenWriteCardinal(std::uint32_t n);
void ScreenWriteInteger(std::int32_t n);
bool ScreenIsAttached();

}  // namespace morvalen
