/*
 * Checks the exact bytes that the line and terminal devices write. The line device writes into a
 * pipe and the terminal device into a pseudo-terminal of known size, and the test reads the other
 * end. Both reading ends are non-blocking, so a device that writes too little fails a comparison
 * instead of hanging the test.
 */
#include "platform/video_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/unique_fd.h"

namespace morvalen::platform {
namespace {

// Stops at the end of the stream or, on a non-blocking descriptor, as soon as nothing more is
// waiting.
std::string ReadAvailable(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(LineVideoDeviceTest, PassesTextThroughAndMakesLineEnds) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  auto device = NewLineVideoDevice(write_end.get());
  EXPECT_EQ(device->GetMode().rows, 0u);
  std::uint32_t row = 3, column = 4;
  device->GetCursor(&row, &column);
  EXPECT_EQ(row, 3u);  // untouched
  device->WriteCharStr("Event semaphore error 6", 0, 0);
  device->SetCursor(1, 0);  // new line
  device->SetCursor(2, 0);  // empty line
  device->WriteCharStr("a\tb", 2, 0);
  device->ScrollUp(0, 0, 2, 79, 1, VideoCell{});
  device->SetCursor(2, 0);  // already there after the scroll
  device->WriteNCell(VideoCell{}, 10, 0, 0);
  // Three line ends are expected: two from the moves to rows 1 and 2, one from the scroll. The tab
  // passes unchanged and the ten cells leave no trace.
  EXPECT_EQ(ReadAvailable(read_end.get()), "Event semaphore error 6\n\na\tb\n");
}

TEST(TerminalVideoDeviceTest, WritesAnsiSequencesWithTheTerminalSize) {
  // What the device writes to the slave side can be read from the master side, as a terminal
  // emulator would do.
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(grantpt(master.get()), 0);
  ASSERT_EQ(unlockpt(master.get()), 0);
  UniqueFd slave(open(ptsname(master.get()), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(slave.valid());
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  ASSERT_EQ(ioctl(slave.get(), TIOCSWINSZ, &size), 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave.get(), &raw), 0);
  // Raw mode switches off the terminal driver's output processing, so the bytes arrive exactly as
  // written.
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave.get(), TCSANOW, &raw), 0);
  ASSERT_EQ(fcntl(master.get(), F_SETFL, O_NONBLOCK), 0);

  auto device = NewTerminalVideoDevice(slave.get());
  const VideoMode mode = device->GetMode();
  EXPECT_EQ(mode.rows, 30u);
  EXPECT_EQ(mode.columns, 100u);
  std::uint32_t row = 0, column = 7;
  // The answer is the bottom row of 30, counted from 0, and column 0, whatever the variables held
  // before.
  device->GetCursor(&row, &column);
  EXPECT_EQ(row, 29u);
  EXPECT_EQ(column, 0u);

  device->SetCursor(2, 4);
  device->WriteCharStr(
      "a\x1b"
      "b",
      0, 1);
  device->ScrollUp(0, 0, 29, 99, 1, VideoCell{});
  device->ScrollUp(0, 10, 29, 99, 1, VideoCell{});  // not full width: nothing
  // The reads do not wait, so the bytes get a moment to cross the pseudo-terminal.
  usleep(20000);
  // The escape byte inside the text must appear as '?', and the narrow scroll must add nothing
  // after the full-width one.
  EXPECT_EQ(ReadAvailable(master.get()),
            "\x1b[3;5H"
            "\x1b"
            "7\x1b[1;2Ha?b\x1b"
            "8"
            "\x1b"
            "7\x1b[1;30r\x1b[1S\x1b[r\x1b"
            "8");
}

}  // namespace
}  // namespace morvalen::platform
