/*
 * Writes text to a descriptor as if it were a character-cell screen, in three ways: with ANSI
 * sequences on a terminal, as plain lines elsewhere, or not at all. OpenStandardErrorVideoDevice
 * picks the kind from what standard error is. The terminal device keeps no position and asks for
 * the size whenever it needs it, so a resized window is noticed; the line device remembers where
 * its text ended to know when a new line is due. No device closes its descriptor, so it must stay
 * open as long as the device is used.
 */
#include "platform/video_device.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/process_type.h"

namespace morvalen::platform {
namespace {

// Writes all of `bytes`; gives up silently on an error (nothing can be reported from here).
void WriteAll(int fd, std::string_view bytes) {
  // A write may take only part of the bytes, so the rest is sent again. A signal only repeats the
  // attempt, while a result of 0 ends the loop, which could otherwise spin forever.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// ANSI positions count from 1 and ours from 0: row 2, column 4 becomes "3;5".
std::string MoveTo(std::uint32_t row, std::uint32_t column) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// The literal is split because a hex escape takes in all hex digits that follow, so "7" would
// become part of the escape.
constexpr std::string_view kSaveCursor =
    "\x1b"
    "7";
constexpr std::string_view kRestoreCursor =
    "\x1b"
    "8";

class TerminalVideoDevice final : public VideoDevice {
 public:
  explicit TerminalVideoDevice(int fd) : fd_(fd) {}

  VideoMode GetMode() override {
    winsize size{};
    // A failed query gives 0 rows and 0 columns, which makes the cursor query, scrolling and cell
    // filling do nothing.
    if (ioctl(fd_, TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_row, size.ws_col};
  }
  void GetCursor(std::uint32_t* row, std::uint32_t* column) override {
    const VideoMode mode = GetMode();
    if (mode.rows == 0) return;
    *row = mode.rows - 1;
    *column = 0;
  }
  void SetCursor(std::uint32_t row, std::uint32_t column) override {
    WriteAll(fd_, MoveTo(row, column));
  }
  void WriteCharStr(std::string_view text, std::uint32_t row, std::uint32_t column) override {
    // The whole sequence is built first and passed to WriteAll once, so that the cursor's jump and
    // return normally reach the terminal together.
    std::string out(kSaveCursor);
    out += MoveTo(row, column);
    for (char c : text) {
      // The unsigned type matters: with a signed char, bytes from 0x80 up would compare as
      // negative and turn into '?', which would spoil UTF-8 text.
      const auto byte = static_cast<unsigned char>(c);
      out += byte < 0x20 || byte == 0x7f ? '?' : c;  // shown, never interpreted
    }
    out += kRestoreCursor;
    WriteAll(fd_, out);
  }
  void ScrollUp(std::uint32_t top, std::uint32_t left, std::uint32_t bottom, std::uint32_t right,
                std::uint32_t lines, VideoCell) override {
    const VideoMode mode = GetMode();
    // A scrolling region spans whole lines, so a narrower rectangle would drag its neighbours
    // along. On 100 columns, 0 to 99 passes (99 + 1 is not below 100), while a left edge of 10
    // does not.
    if (left != 0 || mode.columns == 0 || right + 1 < mode.columns || lines == 0) return;
    // Scrolling region, scroll up, whole screen as region again (which homes the cursor).
    std::string out(kSaveCursor);
    // Rows 0 to 29 become "1;30r". The region is reset below before the cursor is restored, since
    // the reset moves the cursor.
    out += "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(bottom + 1) + "r";
    out += "\x1b[" + std::to_string(lines) + "S";
    out += "\x1b[r";
    out += kRestoreCursor;
    WriteAll(fd_, out);
  }
  void WriteNCell(VideoCell cell, std::uint32_t count, std::uint32_t row,
                  std::uint32_t column) override {
    const VideoMode mode = GetMode();
    if (mode.columns == 0) return;
    std::string out(kSaveCursor);
    // Each row gets its own move, so nothing depends on the terminal's line wrapping. With 30 rows
    // of 100 columns, 200 cells from (28, 50) put 50 on row 28 and 100 on row 29; the last 50 are
    // dropped.
    while (count > 0 && row < mode.rows && column < mode.columns) {
      const std::uint32_t n = std::min(count, mode.columns - column);
      out += MoveTo(row, column);
      out.append(n, cell.character);
      count -= n;
      ++row;
      column = 0;
    }
    out += kRestoreCursor;
    WriteAll(fd_, out);
  }

 private:
  int fd_;
};

class LineVideoDevice final : public VideoDevice {
 public:
  explicit LineVideoDevice(int fd) : fd_(fd) {}

  VideoMode GetMode() override { return {}; }
  void GetCursor(std::uint32_t*, std::uint32_t*) override {}
  void SetCursor(std::uint32_t row, std::uint32_t column) override {
    // Only a real change of position writes a line end, and just one, however far the move goes.
    if (row != row_ || column != column_) WriteAll(fd_, "\n");
    row_ = row;
    column_ = column;
  }
  void WriteCharStr(std::string_view text, std::uint32_t row, std::uint32_t column) override {
    WriteAll(fd_, text);
    row_ = row;
    // The column counts bytes. After 23 bytes at (0, 0) the position is (0, 23), so a move to (1,
    // 0) ends the line.
    column_ = column + static_cast<std::uint32_t>(text.size());
  }
  void ScrollUp(std::uint32_t, std::uint32_t, std::uint32_t bottom, std::uint32_t, std::uint32_t,
                VideoCell) override {
    WriteAll(fd_, "\n");
    // Recording the start of the bottom row keeps a following SetCursor to that place from adding
    // an empty line.
    row_ = bottom;
    column_ = 0;
  }
  void WriteNCell(VideoCell, std::uint32_t, std::uint32_t, std::uint32_t) override {}

 private:
  int fd_;
  // Where the text written last ended; a move elsewhere starts a new line.
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
};

// Its GetMode reports 0 rows, just as the line device does, so callers cannot tell the two apart
// by geometry.
class NullVideoDevice final : public VideoDevice {
 public:
  VideoMode GetMode() override { return {}; }
  void GetCursor(std::uint32_t*, std::uint32_t*) override {}
  void SetCursor(std::uint32_t, std::uint32_t) override {}
  void WriteCharStr(std::string_view, std::uint32_t, std::uint32_t) override {}
  void ScrollUp(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                VideoCell) override {}
  void WriteNCell(VideoCell, std::uint32_t, std::uint32_t, std::uint32_t) override {}
};

}  // namespace

std::unique_ptr<VideoDevice> NewTerminalVideoDevice(int fd) {
  return std::make_unique<TerminalVideoDevice>(fd);
}

std::unique_ptr<VideoDevice> NewLineVideoDevice(int fd) {
  return std::make_unique<LineVideoDevice>(fd);
}

std::unique_ptr<VideoDevice> NewNullVideoDevice() { return std::make_unique<NullVideoDevice>(); }

std::unique_ptr<VideoDevice> OpenStandardErrorVideoDevice() {
  struct stat status {};
  // The order of the checks matters: fstat fails on a closed descriptor, and the socket test comes
  // before the line device, which would otherwise write fault text into the client's connection.
  if (fstat(STDERR_FILENO, &status) != 0) return NewNullVideoDevice();
  if (InetdMode() && S_ISSOCK(status.st_mode)) return NewNullVideoDevice();
  if (isatty(STDERR_FILENO)) return NewTerminalVideoDevice(STDERR_FILENO);
  return NewLineVideoDevice(STDERR_FILENO);
}

}  // namespace morvalen::platform
