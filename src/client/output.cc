/*
 * Carries result bytes and message lines to file descriptors, from a recording to another output,
 * or to another output with a prefix on each line. Text for a terminal goes through TerminalText
 * first; otherwise the bytes are written unchanged. PrefixedOutput holds back an unfinished line,
 * so Finish has to be called at the end to send it.
 */
#include "client/output.h"

#include <unistd.h>

#include <cerrno>

#include "client/terminal_text.h"

namespace morvalen::client {
namespace {

// Writes all of `bytes`; 0, or the errno of the failed write.
int WriteAll(int fd, std::string_view bytes) {
  // A write may take only part of the bytes, so the loop goes on with the rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Taking no bytes is treated as an error, since the loop might otherwise never end.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

DescriptorOutput::DescriptorOutput(int out, int err, bool out_closed)
    : out_(out),
      err_(err),
      terminal_(!out_closed && ::isatty(out) == 1),
      err_terminal_(::isatty(err) == 1),
      out_closed_(out_closed) {}

void DescriptorOutput::Out(std::string_view bytes) {
  // The first error stays in out_error_, and everything after it is dropped.
  if (out_error_ != 0 || bytes.empty()) return;
  if (out_closed_) {
    // Set only when there is something to write, so a closed output that is never used counts as
    // no error.
    out_error_ = EBADF;
    return;
  }
  out_error_ = terminal_ ? WriteAll(out_, TerminalText(bytes, true)) : WriteAll(out_, bytes);
}

void DescriptorOutput::Err(std::string_view line) {
  std::string text = err_terminal_ ? TerminalText(line, false) : std::string(line);
  text += '\n';
  (void)WriteAll(err_, text);  // nowhere left to report a failure
}

void RecordingOutput::ReplayTo(Output& target) {
  for (const auto& [message, text] : events_) {
    if (message) {
      target.Err(text);
    } else {
      target.Out(text);
    }
  }
  // Emptied so that a second replay does not send the same events again.
  events_.clear();
}

void PrefixedOutput::Out(std::string_view bytes) {
  // Finished lines are gathered first and sent in one call, which also keeps the lock short.
  std::string lines;
  for (;;) {
    const std::size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) break;
    lines += prefix_;
    lines += partial_;
    lines += bytes.substr(0, newline + 1);
    // The held text belongs to the first finished line only. With "ab" held, "c\nd" sends the
    // prefix and "abc", then holds "d".
    partial_.clear();
    bytes.remove_prefix(newline + 1);
  }
  partial_ += bytes;
  if (lines.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  target_.Out(lines);
}

void PrefixedOutput::Err(std::string_view line) {
  std::lock_guard<std::mutex> guard(lock_);
  target_.Err(prefix_ + std::string(line));
}

void PrefixedOutput::Finish() {
  if (partial_.empty()) return;
  std::string line = prefix_ + partial_ + "\n";
  partial_.clear();
  std::lock_guard<std::mutex> guard(lock_);
  target_.Out(line);
}

}  // namespace morvalen::client
