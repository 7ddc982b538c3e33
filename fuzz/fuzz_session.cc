// A whole session over an in-memory channel: line reception, the login gate and every command of
// the server's table, against drive C in a temporary directory that is emptied before each input.
//
// Input: the first byte chooses how the rest arrives (low six bits: receive size, 0 = one
// segment per line; bit 6: the connection ends with an error instead of a close); the rest is the
// bytes the client sends. A line whose letter is P logs in directly instead of asking for the
// password, so that no input waits for the pause of a wrong password; every other line goes
// through DispatchCommand as the server runs it.
//
// Checked: every send is a line of at most 512 bytes ending in CR LF; the reply of a command
// other than L is exactly one line starting with "+" or "-"; L's lines end with its empty line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/testing/memory_channel.h"
#include "platform/testing/temp_dir.h"
#include "server/command_table.h"
#include "session/dispatch.h"
#include "session/line_reception.h"
#include "session/testing/test_context.h"

namespace morvalen {
namespace {

// Lines a session may hold after login in this target (the server's default is far larger; the
// reception code does not depend on the number).
constexpr std::size_t kFuzzLineLimit = 1 << 16;
// W is skipped when the window starts further than this.
constexpr std::uint32_t kMaxWriteOffset = 1 << 16;
// Commands executed per input at most.
constexpr int kMaxCommands = 256;

platform::testing::TempDir* drive = nullptr;
const CommandTable* table = nullptr;
morvalen::testing::TestContext* context = nullptr;
// FUZZ_SESSION_TRACE=1 prints every command and its reply lines (for reading a reproducer).
bool trace = false;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_session: %s\n", what);
    std::abort();
  }
}

void EmptyDrive() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(drive->path(), ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

void CheckReplies(const platform::MemoryChannel& channel, char letter, bool logged_in) {
  const auto& sends = channel.sends();
  for (const std::string& send : sends) {
    // V's reply carries the whole window in hexadecimal; every other line fits in 512 bytes.
    Check(send.size() >= 2 && (send.size() <= 512 || (letter == 'V' && logged_in)),
          "reply line size");
    Check(send.ends_with("\r\n"), "reply line end");
  }
  if (letter == 'L' && logged_in) {
    Check(!sends.empty() && sends.back() == "\r\n", "L ends with an empty line");
    return;
  }
  Check(sends.size() == 1, "one reply per command");
  Check(sends[0][0] == '+' || sends[0][0] == '-', "reply starts with + or -");
}

}  // namespace
}  // namespace morvalen

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace morvalen;
  // Every W and D flushes file and directory; on a memory file system that costs nothing, so
  // the drive goes there when one is available.
  std::error_code error;
  if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", error)) {
    ::setenv("TMPDIR", "/dev/shm", 1);
  }
  drive = new platform::testing::TempDir();
  context = new testing::TestContext({{'C', drive->path().string()}});
  table = new CommandTable(ServerCommandTable());
  trace = std::getenv("FUZZ_SESSION_TRACE") != nullptr;
  std::atexit([] {
    delete context;
    delete drive;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvalen;
  if (size == 0) return 0;
  EmptyDrive();

  const std::size_t chunk = data[0] & 0x3F;
  const bool ends_with_error = (data[0] & 0x40) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  platform::MemoryChannel channel;
  std::size_t begin = 0;
  while (begin < bytes.size()) {
    std::size_t end = bytes.find('\n', begin);
    end = end == std::string_view::npos ? bytes.size() : end + 1;
    for (std::size_t at = begin; at < end; at += chunk == 0 ? end - at : chunk) {
      channel.AddIncoming(
          std::string(bytes.substr(at, chunk == 0 ? end - at : std::min(chunk, end - at))));
    }
    begin = end;
  }
  channel.SetEndOfInput(ends_with_error ? -1 : 0);

  Session session(channel, *context);
  for (int command = 0; command < kMaxCommands; ++command) {
    const bool logged_in = session.state == SessionState::LoggedIn;
    ReceivedLine line;
    const ReceiveStatus status =
        ReceiveLine(channel, logged_in ? kFuzzLineLimit : kLoginLineLimit, line);
    if (status != ReceiveStatus::Line) break;
    Check(line.size > 0 && line.data[line.size] == '\0', "a line is NUL-terminated");
    char letter = line.data[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter == 'P') {
      session.state = SessionState::LoggedIn;
      continue;
    }
    // A W far past the end of a value makes a value of up to 4 GiB of zeros: valid, but too slow
    // for a fuzz input. Such windows are left to the unit tests.
    if (letter == 'W' && session.startOffset > kMaxWriteOffset) continue;
    channel.ClearSends();
    const std::string text(line.data.get(), line.size);
    const bool closing = DispatchCommand(*table, session, line.Text());
    if (trace) {
      std::fprintf(stderr, "> %s\n", text.c_str());
      for (const std::string& send : channel.sends()) {
        std::fprintf(stderr, "< %zu bytes: %.80s\n", send.size(), send.c_str());
      }
    }
    CheckReplies(channel, letter, logged_in);
    Check(closing == (session.state == SessionState::Closing), "closing reported");
    Check(session.workingDir.View().size() <= kFieldSize, "working directory bounded");
    if (closing) break;
  }
  return 0;
}
