/*
 * Checks which bytes come out of the output classes, using an in-memory sink that keeps the two
 * streams as separate strings, or a real pipe for descriptors. Expectations on the sink's final
 * text run once its writers have finished.
 */
#include "client/output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <thread>
#include <vector>

namespace morvalen::client {
namespace {

struct Recorder final : Output {
  void Out(std::string_view bytes) override { out += bytes; }
  void Err(std::string_view line) override { err += std::string(line) + "\n"; }
  bool terminal() const override { return true; }
  std::string out, err;
};

TEST(PrefixedOutputTest, PrefixesWholeLinesAndEndsTheLastOne) {
  Recorder target;
  std::mutex lock;
  {
    PrefixedOutput output("h1: ", target, lock);
    // The target claims to be a terminal, so false here shows that its answer is not passed on.
    EXPECT_FALSE(output.terminal());
    output.Out("ab");
    EXPECT_EQ(target.out, "");
    output.Out("c\nd\n\ne");
    output.Err("refused");
  }
  // "ab" waited for "c\n" to become one line, the empty line got a prefix too, and the destructor
  // at the closing brace ended the leftover "e".
  EXPECT_EQ(target.out, "h1: abc\nh1: d\nh1: \nh1: e\n");
  EXPECT_EQ(target.err, "h1: refused\n");
}

TEST(PrefixedOutputTest, LinesOfParallelHostsNeverMix) {
  Recorder target;
  std::mutex lock;
  std::vector<std::thread> threads;
  for (int host = 0; host < 4; ++host) {
    threads.emplace_back([&, host] {
      PrefixedOutput output("h" + std::to_string(host) + ": ", target, lock);
      for (int i = 0; i < 200; ++i) {
        output.Out("line ");
        output.Out(std::to_string(i) + "\n");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::size_t lines = 0;
  for (std::size_t start = 0; start < target.out.size(); ++lines) {
    const std::size_t end = target.out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = target.out.substr(start, end - start);
    EXPECT_TRUE(line.size() >= 10 && line[0] == 'h' && line.substr(2, 7) == ": line ") << line;
    start = end + 1;
  }
  EXPECT_EQ(lines, 800u);
}

TEST(DescriptorOutputTest, AFailedWriteIsRememberedAndLaterOutputDropped) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  {
    DescriptorOutput output(full, pipe_ends[1]);
    EXPECT_EQ(output.out_error(), 0);
    output.Out("value");
    EXPECT_EQ(output.out_error(), ENOSPC);
    output.Err("message");  // messages still go out
  }
  char buffer[32] = {};
  // "message" plus the LF added by Err makes 8 bytes; they already wait in the pipe, so the read
  // does not block.
  EXPECT_EQ(::read(pipe_ends[0], buffer, sizeof buffer), 8);
  EXPECT_STREQ(buffer, "message\n");
  ::close(full);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST(RecordingOutputTest, ReplaysInOrderOnce) {
  RecordingOutput recording;
  recording.Out("a\n");
  recording.Err("e");
  recording.Out("b");
  Recorder target;
  recording.ReplayTo(target);
  // The first replay emptied the recording, so this one adds nothing.
  recording.ReplayTo(target);
  EXPECT_EQ(target.out, "a\nb");
  EXPECT_EQ(target.err, "e\n");
}

}  // namespace
}  // namespace morvalen::client
