// Reply lines: "+" or "-" and a text, ended by CR LF, sent with one send; a long reply (V of a
// large value) in pieces (SendReplyPiece).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "session/session.h"

namespace morvalen {

/// Appends CR LF after the text in `buffer` (the text ends at its first NUL, or fills the buffer)
/// and returns the length including CR LF. No NUL is stored after the LF. When the text leaves no
/// room for CR LF it is cut to buffer.size() - 2 bytes: a reply line always ends in CR LF.
/// Precondition: buffer.size() >= 2.
std::size_t AppendCRLF(std::span<char> buffer);

/// Sends `bytes` as they are with one send. A failed send (-1) sets the session Closing; a short
/// count is not followed by further sends. Returns false when the send failed.
bool SendReply(Session& session, std::span<const char> bytes);

/// Sends `bytes`, a piece of a long reply, with as many sends as it takes. A failed send sets
/// the session Closing and returns false.
bool SendReplyPiece(Session& session, std::span<const char> bytes);

/// Sends `text` (up to its first NUL), then CR LF, in one send of at most 512 bytes: a longer text
/// is cut so that the line with its CR LF fits. Every byte below 0x20 or 0x7F in the text is sent
/// as "?", so that a reply is always exactly one line.
void Reply(Session& session, std::string_view text);

/// Like Reply with `text` followed by `extra` (each up to its first NUL), cut to 510 bytes in all;
/// `extra` is typically the client's own line, echoed in a refusal.
void ReplyWithText(Session& session, std::string_view text, std::string_view extra);

}  // namespace morvalen
