// VideoDevice double: a screen of characters in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/video_device.h"

namespace morvalen::platform {

/// A rows x columns screen in memory, initially blank, with a cursor the test may place. Records
/// how often each call was made. Single-threaded.
class MemoryVideoDevice final : public VideoDevice {
 public:
  /// `rows` 0 makes GetMode report no layout (a line device); the cells are then 25 x 80.
  MemoryVideoDevice(std::uint32_t rows, std::uint32_t columns)
      : reported_rows_(rows),
        rows_(rows == 0 ? 25 : rows),
        columns_(columns == 0 ? 80 : columns),
        cells_(rows_, std::string(columns_, ' ')) {}

  /// The text of one row, trailing blanks removed.
  std::string Row(std::uint32_t row) const {
    std::string text = cells_.at(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  void PlaceCursor(std::uint32_t row, std::uint32_t column) {
    cursor_row_ = row;
    cursor_column_ = column;
  }
  std::uint32_t cursor_row() const { return cursor_row_; }
  std::uint32_t cursor_column() const { return cursor_column_; }
  int scrolls() const { return scrolls_; }
  int calls() const { return calls_; }

  VideoMode GetMode() override {
    ++calls_;
    return {reported_rows_, reported_rows_ == 0 ? 0 : columns_};
  }
  void GetCursor(std::uint32_t* row, std::uint32_t* column) override {
    ++calls_;
    *row = cursor_row_;
    *column = cursor_column_;
  }
  void SetCursor(std::uint32_t row, std::uint32_t column) override {
    ++calls_;
    PlaceCursor(row, column);
  }
  void WriteCharStr(std::string_view text, std::uint32_t row, std::uint32_t column) override {
    ++calls_;
    if (row >= rows_) return;
    for (char c : text) {
      if (column >= columns_) break;
      cells_[row][column++] = c;
    }
  }
  void ScrollUp(std::uint32_t top, std::uint32_t left, std::uint32_t bottom, std::uint32_t right,
                std::uint32_t lines, VideoCell fill) override {
    ++calls_;
    ++scrolls_;
    bottom = std::min(bottom, rows_ - 1);
    right = std::min(right, columns_ - 1);
    for (std::uint32_t row = top; row <= bottom; ++row) {
      for (std::uint32_t column = left; column <= right; ++column) {
        const std::uint32_t from = row + lines;
        cells_[row][column] = from <= bottom ? cells_[from][column] : fill.character;
      }
    }
  }
  void WriteNCell(VideoCell cell, std::uint32_t count, std::uint32_t row,
                  std::uint32_t column) override {
    ++calls_;
    for (; count > 0 && row < rows_; --count) {
      cells_[row][column] = cell.character;
      if (++column == columns_) {
        column = 0;
        ++row;
      }
    }
  }

 private:
  std::uint32_t reported_rows_;
  std::uint32_t rows_;
  std::uint32_t columns_;
  std::vector<std::string> cells_;
  std::uint32_t cursor_row_ = 0;
  std::uint32_t cursor_column_ = 0;
  int scrolls_ = 0;
  int calls_ = 0;
};

}  // namespace morvalen::platform
