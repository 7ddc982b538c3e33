/*
 * Lays out fault text on a video device by keeping its own row and column, so that pieces written
 * separately join up. WriteChar and the number writers go through WriteText, which splits at the
 * right edge and lets NewLine move or scroll before the next piece. The free functions at the end
 * forward to one shared Screen built on first use; since they take no lock, callers bracket a
 * message with LockScreen and UnlockScreen.
 */
#include "diag/screen.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/process_type.h"
#include "platform/sync_services.h"

namespace morvalen {
namespace {

constexpr platform::VideoCell kBlankCell{' ', 7};
// SetScrollTop caps the indent at this length, because WriteText cuts the indent from here and
// then moves column_ by the full indent.
constexpr std::string_view kBlankLine =
    "                                                                "
    "                                                                ";  // 128 blanks

// Without a NUL, find gives npos and the whole text stays; a leading NUL leaves an empty view, so
// nothing is written.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

Screen::Screen(platform::VideoDevice& device, bool attached)
    : device_(device), attached_(attached) {
  if (!attached_) return;  // detached: 80 x 25 from (0, 0), layout known
  const platform::VideoMode mode = device_.GetMode();
  if (mode.rows != 0) {
    last_row_ = mode.rows - 1;
    columns_ = mode.columns;
  } else {
    layout_known_ = false;
  }
  device_.GetCursor(&row_, &column_);
}

void Screen::WriteText(std::string_view text) {
  text = UpToNul(text);
  while (!text.empty()) {
    // A column past the edge counts too, since SetPosition does not check its range; otherwise
    // columns_ - column_ below would wrap around to a huge width.
    if (column_ >= columns_) {  // the previous write ended at the right edge
      NewLine();
      if (wrap_indent_ > 0) {
        // The row may hold older text, so the indent is written as blanks, not skipped.
        device_.WriteCharStr(kBlankLine.substr(0, wrap_indent_), row_, 0);
        column_ = wrap_indent_;
      }
    }
    const std::size_t amount = std::min<std::size_t>(text.size(), columns_ - column_);
    device_.WriteCharStr(text.substr(0, amount), row_, column_);
    column_ += static_cast<std::uint32_t>(amount);
    text.remove_prefix(amount);
  }
}

void Screen::WriteChar(char c) { WriteText(std::string_view(&c, 1)); }

void Screen::NewLine() {
  // With the region starting at row 5, rows 0 to 4 form a loop of their own: row 4 leads back to
  // row 0.
  if (row_ + 1 == scroll_top_) {
    SetPosition(0, 0);
  } else if (row_ < last_row_) {
    SetPosition(row_ + 1, 0);
  } else {
    device_.ScrollUp(scroll_top_, 0, last_row_, columns_ - 1, 1, kBlankCell);
    SetPosition(last_row_, 0);
  }
}

void Screen::SetPosition(std::uint32_t row, std::uint32_t column) {
  device_.SetCursor(row, column);
  row_ = row;
  column_ = column;
}

void Screen::Clear() {
  // One run of cells from the top left also covers the rows above the region: 25 rows of 80 make
  // 2000.
  device_.WriteNCell(kBlankCell, (last_row_ + 1) * columns_, 0, 0);
  SetPosition(scroll_top_, 0);
}

void Screen::WriteAt(std::uint32_t row, std::uint32_t column, std::string_view text) {
  if (layout_known_) device_.WriteCharStr(UpToNul(text), row, column);
}

void Screen::SetScrollTop(std::uint32_t top, std::uint32_t indent) {
  if (!layout_known_) return;
  // The bound columns_ - 1 leaves room for text on a continuation line, so WriteText keeps
  // advancing: width 10 and indent 200 give 9.
  wrap_indent_ = std::min<std::uint32_t>(
      {indent, static_cast<std::uint32_t>(kBlankLine.size()), columns_ - 1});
  scroll_top_ = top;
  SetPosition(top, 0);
}

void Screen::ReadCursor() {
  if (attached_) device_.GetCursor(&row_, &column_);
}

void Screen::ShowCursor() {
  if (attached_) device_.SetCursor(row_, column_);
}

void Screen::WriteCardinal(std::uint32_t n) {
  // The leading digits go out first: 1000 recurses through 100 and 10 down to 1.
  if (n > 9) WriteCardinal(n / 10);
  WriteChar(static_cast<char>('0' + n % 10));
}

void Screen::WriteInteger(std::int32_t n) {
  if (n < 0) WriteChar('-');
  // The magnitude in unsigned arithmetic, so that -2147483648 is written whole.
  const std::uint32_t bits = static_cast<std::uint32_t>(n);
  // For -5, bits is 4294967291 and 0u - bits is 5.
  WriteCardinal(n < 0 ? 0u - bits : bits);
}

namespace {

struct ScreenState {
  std::unique_ptr<platform::VideoDevice> device;
  std::unique_ptr<Screen> screen;
  platform::SemHandle lock = 0;
};

std::once_flag screen_once;
ScreenState* state = nullptr;

Screen& TheScreen() {
  InitScreen();
  return *state->screen;
}

}  // namespace

void InitScreen() {
  std::call_once(screen_once, [] {
    auto* s = new ScreenState;  // lives as long as the process: faults may come at any time
    const bool attached = platform::CurrentProcessType() != platform::ProcessType::kDetached;
    s->device =
        attached ? platform::OpenStandardErrorVideoDevice() : platform::NewNullVideoDevice();
    s->screen = std::make_unique<Screen>(*s->device, attached);
    platform::SystemSyncServices().CreateMutexSem(&s->lock);  // answer ignored
    // Published last, once the device, the screen and the lock are set up.
    state = s;
  });
}

// The screen lock goes to the real services, never through a test's fault injection: a fault
// report must be able to write its line whatever the test injected.
void LockScreen() {
  InitScreen();
  platform::SystemSyncServices().RequestMutexSem(state->lock, platform::kWaitForever);
}

void UnlockScreen() {
  InitScreen();
  platform::SystemSyncServices().ReleaseMutexSem(state->lock);
}

void ScreenWriteText(std::string_view text) { TheScreen().WriteText(text); }
void ScreenWriteChar(char c) { TheScreen().WriteChar(c); }
void ScreenNewLine() { TheScreen().NewLine(); }
void ScreenSetPosition(std::uint32_t row, std::uint32_t column) {
  TheScreen().SetPosition(row, column);
}
void ScreenClear() { TheScreen().Clear(); }
void ScreenWriteAt(std::uint32_t row, std::uint32_t column, std::string_view text) {
  TheScreen().WriteAt(row, column, text);
}
void ScreenSetScrollTop(std::uint32_t top, std::uint32_t indent) {
  TheScreen().SetScrollTop(top, indent);
}
void ScreenReadCursor() { TheScreen().ReadCursor(); }
void ScreenShowCursor() { TheScreen().ShowCursor(); }
void ScreenWriteCardinal(std::uint32_t n) { TheScreen().WriteCardinal(n); }
void ScreenWriteInteger(std::int32_t n) { TheScreen().WriteInteger(n); }
bool ScreenIsAttached() { return TheScreen().attached(); }

}  // namespace morvalen
