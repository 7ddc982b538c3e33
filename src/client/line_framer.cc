/*
 * Turns received chunks into lines that do not depend on where the chunks were cut. Append adds to
 * one buffer; Next takes lines from begin_ on and notes in scanned_ how far it has searched, so a
 * long incomplete line is not searched again from its start. After an overflow both do nothing.
 */
#include "client/line_framer.h"

namespace morvalen::client {

void LineFramer::Append(std::string_view bytes) {
  if (overflowed_) return;
  // Drop what was handed out before growing, so a long session does not keep old lines.
  if (begin_ > 0 && begin_ >= buffer_.size() / 2) {
    buffer_.erase(0, begin_);
    begin_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::string> LineFramer::Next() {
  if (overflowed_) return std::nullopt;
  const std::size_t end = buffer_.find('\n', begin_ + scanned_);
  if (end == std::string::npos) {
    scanned_ = buffer_.size() - begin_;
    // Reaching the limit is already too much, because the missing LF would need one more byte.
    if (scanned_ >= max_line_) overflowed_ = true;
    return std::nullopt;
  }
  // The 1 counts the LF; a CR before it counts too.
  if (end + 1 - begin_ > max_line_) {
    overflowed_ = true;
    return std::nullopt;
  }
  std::size_t content_end = end;
  if (content_end > begin_ && buffer_[content_end - 1] == '\r') --content_end;
  std::string line = buffer_.substr(begin_, content_end - begin_);
  begin_ = end + 1;
  scanned_ = 0;
  if (begin_ == buffer_.size()) {
    buffer_.clear();
    begin_ = 0;
  }
  return line;
}

}  // namespace morvalen::client
