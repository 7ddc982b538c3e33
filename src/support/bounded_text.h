// Fixed-size text fields: the names and paths that a session keeps.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace morvalen {

/// A text of at most N bytes held in a fixed array. Longer texts are cut to N bytes, and cut()
/// tells so (names may be cut, paths must not be used then); the text ends at its first NUL, so a
/// NUL in assigned input also ends it. Any byte other than NUL is kept as it is.
template <std::size_t N>
class BoundedText {
 public:
  static constexpr std::size_t kCapacity = N;

  BoundedText() = default;
  explicit BoundedText(std::string_view text) { Assign(text); }

  /// Copies `text` up to its first NUL, at most N bytes.
  void Assign(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    cut_ = text.size() > N;
    text = text.substr(0, N);
    std::copy(text.begin(), text.end(), chars_.begin());
    length_ = text.size();
  }

  std::string_view View() const { return {chars_.data(), length_}; }
  /// True when the last text assigned was longer than N bytes (up to its first NUL).
  bool cut() const { return cut_; }
  /// Marks the text as cut: for a text made from one that was.
  void MarkCut() { cut_ = true; }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

  friend bool operator==(const BoundedText& a, std::string_view b) { return a.View() == b; }

 private:
  std::array<char, N> chars_{};
  std::size_t length_ = 0;
  bool cut_ = false;
};

}  // namespace morvalen
