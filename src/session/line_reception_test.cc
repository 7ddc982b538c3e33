#include "session/line_reception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/memory_channel.h"
#include "tasks/testing/manual_clock.h"

namespace morvalen {
namespace {

struct LineCase {
  std::vector<std::string> segments;
  ReceiveStatus status;
  std::string line;
};

ReceiveStatus Receive(const std::vector<std::string>& segments, std::string* text,
                      std::size_t limit = kLoginLineLimit, ssize_t end = 0) {
  platform::MemoryChannel channel;
  for (const std::string& s : segments) channel.AddIncoming(s);
  channel.SetEndOfInput(end);
  ReceivedLine line;
  const ReceiveStatus status = ReceiveLine(channel, limit, line);
  if (status == ReceiveStatus::Line) {
    EXPECT_EQ(line.data[line.size], '\0');
    *text = std::string(line.data.get(), line.size);
  }
  return status;
}

TEST(ReceiveLineTest, Framing) {
  using enum ReceiveStatus;
  const LineCase cases[] = {
      {{"Q\r\n"}, Line, "Q"},
      {{"Q\n"}, Line, "Q"},
      {{"Fa", "b", "c\r\n"}, Line, "Fabc"},
      {{"Kx\r\nAy\r\n"}, Line, "Kx\r\nAy"},  // two commands in one segment are one line
      {{"A1\r", "\n"}, Line, "A1"},          // a CR ending a receive is dropped
      {{"A1\r", "2\n"}, Line, "A12"},        // ... even without an LF
      {{"A\n1", "\n"}, Line, "A\n1"},        // only the last byte of a receive ends a line
      {{"\r\n"}, Ended, ""},                 // an empty line ends the connection
      {{"\n"}, Ended, ""},
      {{}, Ended, ""},         // peer closed before a line
      {{"W00FF"}, Ended, ""},  // cut off mid-line: discarded, not executed
      {{std::string("P\0x", 3) + "\n"}, Line, std::string("P\0x", 3)},
  };
  for (const LineCase& c : cases) {
    std::string text;
    EXPECT_EQ(Receive(c.segments, &text), c.status) << ::testing::PrintToString(c.segments);
    if (c.status == Line) {
      EXPECT_EQ(text, c.line) << ::testing::PrintToString(c.segments);
    }
  }
}

TEST(ReceiveLineTest, FailedReceiveMidLineDiscardsTheLine) {
  std::string text;
  EXPECT_EQ(Receive({"W0102"}, &text, kLoginLineLimit, -1), ReceiveStatus::Ended);
}

TEST(ReceiveLineTest, SplitAtEveryOffsetGivesTheSameLine) {
  const std::string wire = "W" + std::string(300, 'a') + "\r\n";
  for (std::size_t cut = 1; cut + 1 < wire.size(); ++cut) {
    // A split just after the CR drops it with the receive it ends; the line is the same.
    std::string text;
    ASSERT_EQ(Receive({wire.substr(0, cut), wire.substr(cut)}, &text), ReceiveStatus::Line);
    EXPECT_EQ(text, wire.substr(0, wire.size() - 2)) << cut;
  }
}

TEST(ReceiveLineTest, LimitCountsEveryByteIncludingTheLineEnd) {
  std::string text;
  const std::string body(10, 'x');
  EXPECT_EQ(Receive({body + "\r\n"}, &text, 12), ReceiveStatus::Line);
  EXPECT_EQ(Receive({body + "\r\n"}, &text, 11), ReceiveStatus::TooLong);
  EXPECT_EQ(Receive({body, "\r", "\n"}, &text, 11), ReceiveStatus::TooLong);
  // A long line in one-byte segments is refused as soon as it passes the limit.
  std::vector<std::string> bytes(5000, "y");
  EXPECT_EQ(Receive(bytes, &text), ReceiveStatus::TooLong);
}

TEST(ReceiveLineTest, LongLinesAcrossManyChunks) {
  const std::string body(300000, 'F');
  std::vector<std::string> segments;
  for (std::size_t i = 0; i < body.size(); i += 7777) segments.push_back(body.substr(i, 7777));
  segments.push_back("\n");
  std::string text;
  ASSERT_EQ(Receive(segments, &text, 1 << 24), ReceiveStatus::Line);
  EXPECT_EQ(text, body);
}

// A channel that notes the least memory the budget had left at any receive, and how many
// receives waited with the stall watch armed.
class WatchedChannel : public platform::Channel {
 public:
  WatchedChannel(const MemoryBudget& budget, const StallWatch& stall)
      : budget_(budget), stall_(stall) {}
  ssize_t Send(std::span<const char> bytes) override { return input.Send(bytes); }
  ssize_t Receive(std::span<char> buffer) override {
    lowest = std::min(lowest, budget_.available());
    armed += stall_.Deadline().has_value();
    return input.Receive(buffer);
  }
  void Cancel() override { input.Cancel(); }
  bool WaitForCancel(std::chrono::milliseconds limit) override {
    return input.WaitForCancel(limit);
  }
  platform::PeerIdentity Peer() const override { return input.Peer(); }

  platform::MemoryChannel input;
  std::size_t lowest = SIZE_MAX;
  int armed = 0;

 private:
  const MemoryBudget& budget_;
  const StallWatch& stall_;
};

// A long line is let in with room for the limit, but takes the budget's bytes as they arrive, a
// step ahead; it keeps what it holds. While it waits for its client, its stall watch is armed.
TEST(ReceiveLineTest, LongLinesTakeTheBudgetAsTheyArriveAndKeepWhatTheyHold) {
  constexpr std::size_t kLimit = 8 << 20;
  constexpr std::size_t kLarge = 3 << 20;
  constexpr std::size_t kFirst = kSmallRequest + kLineGrowthStep;  // taken when let in
  struct Case {
    std::size_t capacity;
    std::size_t length;  // bytes before the line end
    bool ended;          // the peer closes instead of sending the line end
    ReceiveStatus status;
    std::size_t least_left;  // the least the budget had left while the line was received
    std::size_t held;        // by the line received
  };
  using enum ReceiveStatus;
  const Case cases[] = {
      {4 * kLimit, 1000, false, Line, 4 * kLimit, 0},
      {4 * kLimit, kSmallRequest - 2, false, Line, 4 * kLimit, 0},  // fills the small chunks
      {4 * kLimit, 300000, false, Line, 4 * kLimit - kFirst, 300001},
      {4 * kLimit, kLarge, false, Line, 4 * kLimit - kFirst - 2 * kLineGrowthStep, kLarge + 1},
      {4 * kLimit, kLarge, true, Ended, 4 * kLimit - kFirst - 2 * kLineGrowthStep, 0},
      {4 * kLimit, kLimit, false, TooLong, 3 * kLimit - 1, 0},
      {kLimit, 1000, false, Line, kLimit, 0},
      {kLimit, 300000, false, NoMemory, kLimit, 0},  // no room for the longest line
  };
  testing::ManualClock clock(1000);
  Semaphore wake = NewSemaphore(0);
  for (const Case& c : cases) {
    MemoryBudget budget(c.capacity);
    StallWatch stall(clock, wake);
    WatchedChannel channel(budget, stall);
    const std::string body(c.length, 'W');
    for (std::size_t i = 0; i < body.size(); i += 50000) {
      channel.input.AddIncoming(body.substr(i, 50000));
    }
    if (!c.ended) channel.input.AddIncoming("\r\n");
    {
      ReceivedLine line;
      ASSERT_EQ(ReceiveLine(channel, kLimit, line, &budget, &stall), c.status) << c.length;
      EXPECT_EQ(channel.lowest, c.least_left) << c.length;
      EXPECT_EQ(line.memory.bytes(), c.held) << c.length;
      EXPECT_EQ(budget.available(), c.capacity - c.held) << c.length;
      EXPECT_EQ(channel.armed > 0, c.length > kSmallRequest && c.status != NoMemory) << c.length;
      EXPECT_FALSE(stall.Deadline()) << c.length;
      if (c.status == Line) {
        EXPECT_EQ(std::string_view(line.data.get(), line.size), body);
        EXPECT_EQ(line.data[line.size], '\0');
      }
    }
    EXPECT_EQ(budget.available(), c.capacity) << c.length;
  }
  DisposeSemaphore(wake);
}

}  // namespace
}  // namespace morvalen
