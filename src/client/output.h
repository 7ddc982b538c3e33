// Where the tool's output goes: bytes for standard output, one-line messages for standard error.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvalen::client {

class Output {
 public:
  virtual ~Output() = default;
  /// Bytes for standard output, written as they are.
  virtual void Out(std::string_view bytes) = 0;
  /// One message line (without its LF) for standard error.
  virtual void Err(std::string_view line) = 0;
  /// True when a person reads standard output on a terminal.
  virtual bool terminal() const = 0;
};

/// Writes to two descriptors directly (standard output and standard error by default). A failed
/// write to the output descriptor (a full disk, a closed pipe) is remembered, and later output is
/// dropped: a truncated result must not pass for a whole one. `out_closed`: the output descriptor
/// was closed when the program started (and now leads to /dev/null), so every write fails with
/// EBADF. On a terminal, text is shown through TerminalText: output keeps its line ends, a
/// message is one line.
class DescriptorOutput final : public Output {
 public:
  DescriptorOutput(int out = 1, int err = 2, bool out_closed = false);
  void Out(std::string_view bytes) override;
  void Err(std::string_view line) override;
  bool terminal() const override { return terminal_; }
  /// The errno of the first failed write to the output descriptor; 0 while none failed.
  int out_error() const { return out_error_; }

 private:
  int out_, err_;
  bool terminal_, err_terminal_, out_closed_;
  int out_error_ = 0;
};

/// Keeps everything written to it, in order, until it is replayed: a host of a fan-out writes
/// here so that hosts are shown in the order of the host list.
class RecordingOutput final : public Output {
 public:
  void Out(std::string_view bytes) override { events_.emplace_back(false, std::string(bytes)); }
  void Err(std::string_view line) override { events_.emplace_back(true, std::string(line)); }
  bool terminal() const override { return false; }
  /// Writes what was recorded to `target` in the same order, and forgets it.
  void ReplayTo(Output& target);

 private:
  std::vector<std::pair<bool, std::string>> events_;  // (is a message, text)
};

/// Output of one host among several: every line is written to `target` with the prefix
/// "entry: ", whole lines at a time under a lock that all hosts' outputs share, so lines of
/// different hosts never mix. A last line without LF gets one when the output is finished.
class PrefixedOutput final : public Output {
 public:
  PrefixedOutput(std::string prefix, Output& target, std::mutex& lock)
      : prefix_(std::move(prefix)), target_(target), lock_(lock) {}
  ~PrefixedOutput() override { Finish(); }
  PrefixedOutput(const PrefixedOutput&) = delete;
  PrefixedOutput& operator=(const PrefixedOutput&) = delete;

  void Out(std::string_view bytes) override;
  void Err(std::string_view line) override;
  bool terminal() const override { return false; }
  /// Writes a pending partial line, ended with LF.
  void Finish();

 private:
  std::string prefix_;
  Output& target_;
  std::mutex& lock_;
  std::string partial_;
};

}  // namespace morvalen::client
