#include "session/line_reception.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace morvalen {
namespace {

// The first chunk covers every line before login and most commands after it; a longer line
// continues in a second chunk up to kSmallRequest in all, and beyond that in one large block.
// Each receive fills the free space of the current chunk, so a client sending one byte per
// segment costs one chunk, not one chunk per byte.
constexpr std::size_t kFirstChunkSize = 4096;
constexpr std::size_t kSecondChunkSize = kSmallRequest - kFirstChunkSize;

struct Chunk {
  explicit Chunk(std::size_t size)
      : bytes(std::make_unique_for_overwrite<char[]>(size)), capacity(size) {}
  std::unique_ptr<char[]> bytes;
  std::size_t capacity;
  std::size_t count = 0;
};

// Copies the chunks' bytes to `target`; returns the end of the copy.
char* Gather(const std::vector<Chunk>& chunks, char* target) {
  for (const Chunk& chunk : chunks) {
    std::memcpy(target, chunk.bytes.get(), chunk.count);
    target += chunk.count;
  }
  return target;
}

}  // namespace

// Takes more of the budget for a large line holding `memory`, so that it may hold `wanted` bytes
// (a step ahead of them, at most `most`). False when the budget could not give them in time.
bool GrowLine(MemoryBudget* budget, MemoryReservation& memory, std::size_t wanted,
              std::size_t most) {
  if (budget == nullptr) return true;
  const std::size_t target = std::min(wanted + kLineGrowthStep, most);
  std::optional<MemoryReservation> more =
      budget->Reserve(target - memory.bytes(), MemoryBudget::Kind::Growth, kLinePatience);
  if (!more) return false;
  memory.Absorb(std::move(*more));
  return true;
}

ReceiveStatus ReceiveLine(platform::Channel& channel, std::size_t limit, ReceivedLine& line,
                          MemoryBudget* budget, StallWatch* stall) {
  std::vector<Chunk> chunks;  // the chunks of a small line, or the one block of a large one
  MemoryReservation memory;   // a large line's share of the budget
  WatchedTransfer transfer(stall);
  bool large = false;
  std::size_t received = 0;  // raw bytes of this line so far, dropped CR and LF included
  std::size_t total = 0;     // bytes kept for the line
  bool done = false;
  while (!done) {
    if (chunks.empty()) {
      chunks.emplace_back(kFirstChunkSize);
    } else if (chunks.back().count == chunks.back().capacity) {
      if (chunks.size() == 1) {
        chunks.emplace_back(kSecondChunkSize);
      } else {
        // Room for the longest line: a line that has been let in can always finish, so lines
        // waiting for memory never hold each other up for good. Its bytes come as they arrive.
        if (budget != nullptr) {
          std::optional<MemoryReservation> room = budget->AdmitLine(
              limit + 1, std::min(received + kLineGrowthStep, limit + 1), kLinePatience);
          if (!room) return ReceiveStatus::NoMemory;
          memory = std::move(*room);
        }
        Chunk block(limit + 1);
        block.count =
            static_cast<std::size_t>(Gather(chunks, block.bytes.get()) - block.bytes.get());
        chunks.clear();
        chunks.push_back(std::move(block));
        large = true;
      }
    }
    Chunk& chunk = chunks.back();
    // Never ask for more than the limit allows, plus one byte to detect an over-long line.
    std::size_t want = std::min(chunk.capacity - chunk.count, limit - received + 1);
    if (large) {
      if (budget != nullptr && chunk.count >= memory.bytes()) {
        transfer.Pause();  // a wait for memory is the server's, not the client's
        if (!GrowLine(budget, memory, chunk.count, limit + 1)) return ReceiveStatus::NoMemory;
      }
      if (budget != nullptr) want = std::min(want, memory.bytes() - chunk.count);
      transfer.WaitForClient();
    }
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

  line.size = total;
  if (large) {
    // The block has room for the NUL: it holds limit + 1 bytes and at most limit are kept.
    line.data = std::move(chunks.back().bytes);
    memory.ShrinkTo(total + 1);
  } else {
    line.data = std::make_unique_for_overwrite<char[]>(total + 1);
    Gather(chunks, line.data.get());
  }
  line.data[total] = '\0';
  line.memory = std::move(memory);
  return ReceiveStatus::Line;
}

}  // namespace morvalen
