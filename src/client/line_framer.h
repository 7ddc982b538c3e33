// Splitting received bytes into reply lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen::client {

/// Collects received bytes and hands out complete lines. A line ends with LF; a CR just before
/// the LF is removed with it. Bytes of a line that is not complete yet are kept; once they
/// exceed the limit, overflowed() turns true (and stays so) and no more lines come out.
class LineFramer {
 public:
  /// `max_line`: the most bytes a line may hold, its CR LF included.
  explicit LineFramer(std::size_t max_line) : max_line_(max_line) {}

  void Append(std::string_view bytes);
  /// The next complete line without its line end, or nullopt when none is complete.
  std::optional<std::string> Next();
  bool overflowed() const { return overflowed_; }
  /// Bytes received but not yet handed out.
  std::size_t pending() const { return buffer_.size() - begin_; }

 private:
  std::size_t max_line_;
  std::string buffer_;
  std::size_t begin_ = 0;    // start of the first line not handed out
  std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no LF
  bool overflowed_ = false;
};

}  // namespace morvalen::client
