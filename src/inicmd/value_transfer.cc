#include "inicmd/value_transfer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "inicmd/hex_codec.h"
#include "inicmd/item_selection.h"
#include "session/reply.h"
#include "tasks/memory_budget.h"

namespace morvalen {
namespace {

// The memory a W of `count` bytes ending at `end` takes from the budget: the decoded bytes, the
// new value, and the new file's text, which holds up to four bytes per value byte. Saturates
// instead of wrapping, so an absurd window asks for more than any budget.
std::size_t WriteWork(std::size_t count, std::uint64_t end) {
  const std::uint64_t work = std::uint64_t{count} + 5 * end;
  return work > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(work);
}

// Replies longer than this go out in pieces of this size.
constexpr std::size_t kReplyPiece = kSmallRequest;

// V of a long window: the reply goes out in pieces, each encoded from the value that the open
// file holds, so that no copy of the whole reply is ever made. A client that does not read
// for kStallLimitMs ends its connection (the session's stall watch), which lets go of the file.
void SendValueInPieces(Session& session, std::string_view value, std::uint32_t first,
                       std::uint32_t count) {
  std::unique_ptr<char[]> piece(new (std::nothrow) char[kReplyPiece]);
  if (!piece) {
    Reply(session, "-");
    return;
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(value.data()),
                                            value.size());
  WatchedTransfer transfer(session.stall);
  session.lastReplyMark = '+';
  std::size_t done = 0;  // value bytes sent
  bool head = true;
  while (session.state != SessionState::Closing) {
    OutputText out({piece.get(), kReplyPiece});
    if (head) out.Append('+');
    head = false;
    const std::size_t n = std::min<std::size_t>(count - done, (out.Room() - 2) / 2);
    AppendHexBytes(bytes, first + done, n, out);
    done += n;
    const bool last = done == count;
    if (last) out.Append("\r\n");
    transfer.WaitForClient();
    if (!SendReplyPiece(session, out.View()) || last) return;
  }
}

}  // namespace

void ReadValueWindow(INIHandle handle, Session& session) {
  bool sent = false;
  // The store hands the value out in place: it is encoded straight into the reply, a short one
  // into one line that goes out with one send, a long one piece by piece.
  const bool found = session.ini.Read(
      handle, session.application.View(), session.key.View(), [&](std::string_view value) {
        const std::uint32_t size =
            static_cast<std::uint32_t>(std::min<std::size_t>(value.size(), 0xFFFFFFFFu));
        const std::uint32_t n = ItemWindow(size, session.startOffset, session.lengthLimit);
        const std::size_t length = 2 * std::size_t{n} + 3;
        sent = true;
        if (length > kReplyPiece) {
          SendValueInPieces(session, value, session.startOffset, n);
          return;
        }
        std::unique_ptr<char[]> line(new (std::nothrow) char[length]);
        if (!line) {
          sent = false;
          return;
        }
        OutputText out({line.get(), length});
        out.Append('+');
        AppendHexBytes({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()},
                       session.startOffset, n, out);
        out.Append("\r\n");
        SendReply(session, out.View());
      });
  if (!found || !sent) Reply(session, "-");
}

bool WriteValueWindow(INIHandle handle, Session& session, std::string_view argument) {
  const std::uint32_t start = session.startOffset;
  const std::size_t count = argument.size() / 2;
  if (std::uint64_t{start} + count > 0xFFFFFFFFu) return false;
  const std::size_t end = start + count;
  const bool keep_tail = session.lengthLimit <= count;
  const std::optional<MemoryReservation> memory =
      TakeMemory(session.memory, WriteWork(count, end), MemoryBudget::Kind::Work);
  if (!memory) return false;
  // A load of the file for the change counts the line's and this work's bytes as the command's.
  struct HeldForChange {
    IniHandles& ini;
    const std::size_t before = ini.heldMemory();
    ~HeldForChange() { ini.SetHeldMemory(before); }
  } held{session.ini};
  session.ini.SetHeldMemory(held.before + memory->bytes());
  try {
    std::vector<std::uint8_t> bytes(count);
    if (!DecodeHexBytes(argument, bytes)) return false;
    ValueUpdate update;
    update.size = [&](ValueUpdate::OldValue old) -> std::optional<std::uint64_t> {
      const std::size_t old_size = old ? old->size() : 0;
      return keep_tail && end < old_size ? old_size : end;
    };
    update.fill = [&](ValueUpdate::OldValue old, std::span<std::uint8_t> value) {
      if (old) std::copy_n(old->begin(), std::min(old->size(), value.size()), value.begin());
      std::copy(bytes.begin(), bytes.end(), value.begin() + static_cast<std::ptrdiff_t>(start));
    };
    return Olvaris_INIUpdate(session.ini, handle, session.application.View(), session.key.View(),
                             update);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void ReadValueCommand(Session& session, std::string_view /*argument*/) {
  INIHandle handle = OpenSelectedINIFile(session);
  if (!Olvaris_INIValid(session.ini, handle) || SelectedItemIsHidden(session, handle)) {
    Olvaris_CloseINIFile(session.ini, handle);
    Reply(session, "-");
    return;
  }
  ReadValueWindow(handle, session);
  Olvaris_CloseINIFile(session.ini, handle);
}

void WriteValueCommand(Session& session, std::string_view argument) {
  INIHandle handle = OpenSelectedINIFile(session, IniPurpose::kChange);
  if (!Olvaris_INIValid(session.ini, handle)) {
    Reply(session, "-");
    return;
  }
  const bool stored = WriteValueWindow(handle, session, argument);
  Olvaris_CloseINIFile(session.ini, handle);
  Reply(session, stored ? "+" : "-");
}

}  // namespace morvalen
