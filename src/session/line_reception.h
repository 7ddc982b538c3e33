// Assembling command lines from the bytes of a connection.
//
// A line ends with the first receive whose last byte is LF; everything received before that,
// CR and LF bytes inside it included, belongs to the line (two commands sent in one segment are
// one line). The LF that ends a receive is dropped, and so is a CR that ends a receive (after
// the LF was dropped, or on its own). Every byte received counts against the line limit.
//
// A line of up to kSmallRequest bytes is received into small chunks of its own. A longer one is
// let in by the server's memory budget with room for the longest line the limit allows (so that
// the lines let in can all finish), then continues in one block of that size, which it fills in
// place: only the pages received become resident, and the finished line needs no second copy.
// It takes the budget's bytes as they arrive, a step ahead of them (kLineGrowthStep). When it
// has ended, the line keeps the bytes it holds and gives the rest back.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "platform/channel.h"
#include "session/stall_watch.h"
#include "tasks/memory_budget.h"

namespace morvalen {

/// How far ahead of the bytes received a long line takes the budget's bytes.
inline constexpr std::size_t kLineGrowthStep = std::size_t{1} << 20;

/// Longest line before login, line end included.
inline constexpr std::size_t kLoginLineLimit = 4096;

/// One received command line: `size` bytes followed by a NUL. A line of at most kSmallRequest
/// bytes lies in a block of exactly size + 1.
struct ReceivedLine {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  MemoryReservation memory;  ///< the line's share of the memory budget (empty for small lines)

  std::span<char> Text() const { return {data.get(), size}; }
};

enum class ReceiveStatus {
  Line,      ///< a non-empty line arrived
  Ended,     ///< an empty line, the peer closed, or a receive failed: end the connection
  TooLong,   ///< the line exceeded the limit: end the connection without a reply
  NoMemory,  ///< the memory budget had no room for the line in time: end it as TooLong
};

/// Receives one line from `channel`. At most `limit` bytes (line end included) are accepted;
/// memory held meanwhile is the bytes received plus a constant. A connection that ends in the
/// middle of a line (receive of 0 bytes or an error) gives Ended and the partial line is
/// discarded, never returned: a cut-off command must not be executed. A line longer than
/// kSmallRequest is let in by `budget` (null: no bound) with room for limit + 1 bytes and takes
/// its bytes as they arrive (with kLinePatience); it gives NoMemory when they cannot be had.
/// While such a line waits for its client, `stall` (optional) is armed.
ReceiveStatus ReceiveLine(platform::Channel& channel, std::size_t limit, ReceivedLine& line,
                          MemoryBudget* budget = nullptr, StallWatch* stall = nullptr);

}  // namespace morvalen
