// Where the tool's output goes: bytes for standard output, one-line messages for standard error.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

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

/// Writes to two descriptors directly (standard output and standard error by default).
class DescriptorOutput final : public Output {
 public:
  DescriptorOutput(int out = 1, int err = 2);
  void Out(std::string_view bytes) override;
  void Err(std::string_view line) override;
  bool terminal() const override { return terminal_; }

 private:
  int out_, err_;
  bool terminal_;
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
