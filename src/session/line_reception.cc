#include "session/line_reception.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace morvalen {
namespace {

// The first chunk covers every line before login and most commands after it; longer lines (W of
// a large value) continue in bigger chunks so that they need few receive calls. Each receive
// fills the free space of the current chunk, so a client sending one byte per segment costs one
// chunk, not one chunk per byte.
constexpr std::size_t kFirstChunkSize = 4096;
constexpr std::size_t kLaterChunkSize = 64 * 1024;

struct Chunk {
  explicit Chunk(std::size_t size)
      : bytes(std::make_unique_for_overwrite<char[]>(size)), capacity(size) {}
  std::unique_ptr<char[]> bytes;
  std::size_t capacity;
  std::size_t count = 0;
};

}  // namespace

ReceiveStatus ReceiveLine(platform::Channel& channel, std::size_t limit, ReceivedLine& line) {
  std::vector<Chunk> chunks;
  std::size_t received = 0;  // raw bytes of this line so far, dropped CR and LF included
  std::size_t total = 0;     // bytes kept for the line
  bool done = false;
  while (!done) {
    if (chunks.empty() || chunks.back().count == chunks.back().capacity) {
      chunks.emplace_back(chunks.empty() ? kFirstChunkSize : kLaterChunkSize);
    }
    Chunk& chunk = chunks.back();
    // Never ask for more than the limit allows, plus one byte to detect an over-long line.
    const std::size_t want = std::min(chunk.capacity - chunk.count, limit - received + 1);
    const ssize_t n = channel.Receive({chunk.bytes.get() + chunk.count, want});
    if (n <= 0) return ReceiveStatus::Ended;
    received += static_cast<std::size_t>(n);
    if (received > limit) return ReceiveStatus::TooLong;

    std::size_t kept = static_cast<std::size_t>(n);
    const char* end = chunk.bytes.get() + chunk.count;
    if (end[kept - 1] == '\n') {
      done = true;
      --kept;
    }
    if (kept > 0 && end[kept - 1] == '\r') --kept;
    chunk.count += kept;
    total += kept;
  }
  if (total == 0) return ReceiveStatus::Ended;

  line.data = std::make_unique_for_overwrite<char[]>(total + 1);
  line.size = total;
  char* target = line.data.get();
  for (const Chunk& chunk : chunks) {
    std::memcpy(target, chunk.bytes.get(), chunk.count);
    target += chunk.count;
  }
  *target = '\0';
  return ReceiveStatus::Line;
}

}  // namespace morvalen
