// Assembling command lines from the bytes of a connection.
//
// A line ends with the first receive whose last byte is LF; everything received before that,
// CR and LF bytes inside it included, belongs to the line (two commands sent in one segment are
// one line). The LF that ends a receive is dropped, and so is a CR that ends a receive (after
// the LF was dropped, or on its own). Every byte received counts against the line limit.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "platform/channel.h"

namespace morvalen {

/// Longest line before login, line end included.
inline constexpr std::size_t kLoginLineLimit = 4096;

/// One received command line: `size` bytes followed by a NUL, in a block of exactly size + 1.
struct ReceivedLine {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;

  std::span<char> Text() const { return {data.get(), size}; }
};

enum class ReceiveStatus {
  Line,     ///< a non-empty line arrived
  Ended,    ///< an empty line, the peer closed, or a receive failed: end the connection
  TooLong,  ///< the line exceeded the limit: end the connection without a reply
};

/// Receives one line from `channel`. At most `limit` bytes (line end included) are accepted;
/// memory held meanwhile is the bytes received plus a constant. A connection that ends in the
/// middle of a line (receive of 0 bytes or an error) gives Ended and the partial line is
/// discarded, never returned: a cut-off command must not be executed.
ReceiveStatus ReceiveLine(platform::Channel& channel, std::size_t limit, ReceivedLine& line);

}  // namespace morvalen
