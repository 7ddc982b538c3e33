/*
 * Builds reply lines in a fixed buffer and sends them over the session's channel. Reply goes
 * through ReplyWithText, which joins and cleans the texts, adds the line end and hands the whole
 * line to SendReply; SendReplyPiece instead loops until its bytes are gone. After a failed send
 * both senders set the session Closing and return false. ReplyWithText drops that result, so its
 * callers learn of a failure from the state.
 */
#include "session/reply.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "support/output_text.h"

namespace morvalen {
namespace {

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::size_t AppendCRLF(std::span<char> buffer) {
  assert(buffer.size() >= 2);
  const auto nul = std::find(buffer.begin(), buffer.end(), '\0');
  // With "abc" and a NUL in 4 bytes, min(3, 2) puts the CR over the "c".
  const std::size_t position = std::min<std::size_t>(nul - buffer.begin(), buffer.size() - 2);
  buffer[position] = '\r';
  buffer[position + 1] = '\n';
  return position + 2;
}

bool SendReply(Session& session, std::span<const char> bytes) {
  session.lastReplyMark = bytes.empty() ? '\0' : bytes.front();
  if (session.socket.Send(bytes) == -1) {
    session.state = SessionState::Closing;
    return false;
  }
  return true;
}

bool SendReplyPiece(Session& session, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = session.socket.Send(bytes);
    // A count of 0 ends the transfer too, since retrying without progress could loop forever.
    if (n <= 0) {
      session.state = SessionState::Closing;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

void Reply(Session& session, std::string_view text) { ReplyWithText(session, text, {}); }

void ReplyWithText(Session& session, std::string_view text, std::string_view extra) {
  std::array<char, kFieldSize> buffer;
  // The text gets the first 510 bytes, so the CR LF written below has room.
  OutputText line(std::span<char>(buffer).first(kFieldSize - 2));
  line.Append(UpToNul(text));
  line.Append(UpToNul(extra));
  const std::size_t length = line.size();
  // Texts may echo what a client sent: a CR or LF in them would forge a reply line of its own.
  std::replace_if(
      buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; }, '?');
  buffer[length] = '\r';
  buffer[length + 1] = '\n';
  SendReply(session, std::span<const char>(buffer).first(length + 2));
}

}  // namespace morvalen
