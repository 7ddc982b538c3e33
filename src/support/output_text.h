// Appending text into a fixed buffer that the caller owns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

namespace morvalen {

/// Appends bytes to a caller-owned buffer of fixed capacity. What does not fit is dropped without
/// notice; the caller sizes the buffer for what it means to send. Not thread-safe.
class OutputText {
 public:
  explicit OutputText(std::span<char> storage) : storage_(storage) {}

  /// Appends one byte; returns false (and drops it) when the buffer is full.
  bool Append(char c) {
    if (length_ == storage_.size()) return false;
    storage_[length_++] = c;
    return true;
  }

  /// Appends as much of `text` as fits.
  void Append(std::string_view text) {
    const std::size_t n = std::min(text.size(), Room());
    std::copy_n(text.begin(), n, storage_.begin() + static_cast<std::ptrdiff_t>(length_));
    length_ += n;
  }

  /// The free part of the buffer, for writers that fill it directly; follow with Commit.
  std::span<char> FreeSpace() const { return storage_.subspan(length_); }
  /// Counts `n` bytes written into FreeSpace(). Precondition: n <= Room().
  void Commit(std::size_t n) { length_ += n; }

  std::size_t Room() const { return storage_.size() - length_; }
  std::size_t size() const { return length_; }
  std::size_t capacity() const { return storage_.size(); }
  std::string_view View() const { return {storage_.data(), length_}; }

 private:
  std::span<char> storage_;
  std::size_t length_ = 0;
};

}  // namespace morvalen
