// The text screen that fault lines are written on.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace morvalen::platform {

/// Geometry reported by a video device. 0 rows: a device without a known layout.
struct VideoMode {
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
};

/// One screen cell: a character and its colour attribute (7: the normal colours).
struct VideoCell {
  char character = ' ';
  std::uint8_t attribute = 7;
};

/// A character-cell screen, addressed by 0-based row and column. Calls report nothing: a device
/// that cannot do something does nothing. Not thread-safe: callers serialise whole messages.
class VideoDevice {
 public:
  virtual ~VideoDevice() = default;

  /// The screen's size; rows is 0 when it has no known layout.
  virtual VideoMode GetMode() = 0;
  /// The visible cursor's position; a device that cannot tell leaves *row and *column unchanged.
  virtual void GetCursor(std::uint32_t* row, std::uint32_t* column) = 0;
  /// Moves the visible cursor.
  virtual void SetCursor(std::uint32_t row, std::uint32_t column) = 0;
  /// Writes `text` from (row, column) on without moving the cursor or changing colours; control
  /// characters are shown, not interpreted. Text past the right edge is dropped.
  virtual void WriteCharStr(std::string_view text, std::uint32_t row, std::uint32_t column) = 0;
  /// Moves the rectangle (top, left)-(bottom, right) up by `lines` and fills the freed lines with
  /// `fill`. The cursor does not move.
  virtual void ScrollUp(std::uint32_t top, std::uint32_t left, std::uint32_t bottom,
                        std::uint32_t right, std::uint32_t lines, VideoCell fill) = 0;
  /// Writes `cell` `count` times from (row, column) on, continuing on the following rows.
  virtual void WriteNCell(VideoCell cell, std::uint32_t count, std::uint32_t row,
                          std::uint32_t column) = 0;
};

/// ANSI terminal on descriptor `fd` (not owned). Size from TIOCGWINSZ. The cursor position cannot
/// be read without taking over the terminal's input, so GetCursor reports the bottom row, column
/// 0: output starts below what is on the screen and scrolls it up. Only full-width rectangles
/// scroll (the only kind written here).
std::unique_ptr<VideoDevice> NewTerminalVideoDevice(int fd);

/// Plain line device on descriptor `fd` (not owned), for a file, pipe or journal: GetMode reports
/// 0 rows; text is written as it is, and a move to another position (a new line) or a scroll is
/// written as one "\n".
std::unique_ptr<VideoDevice> NewLineVideoDevice(int fd);

/// A device that shows nothing (a detached process).
std::unique_ptr<VideoDevice> NewNullVideoDevice();

/// The device on standard error: a terminal device on a terminal, a null device when standard
/// error is closed or (in inetd mode) a socket, else a line device.
std::unique_ptr<VideoDevice> OpenStandardErrorVideoDevice();

}  // namespace morvalen::platform
