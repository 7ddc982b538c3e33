// V and W: reading and writing the selected value as hexadecimal text.
#pragma once

#include <string_view>

#include "inistore/ini_store.h"
#include "session/session.h"

namespace morvalen {

/// Sends V's reply for the open file: "+" and two digits per byte of the window of the selected
/// value (from startOffset, at most lengthLimit bytes), or "-" alone when the item does not exist
/// or its reply cannot be allocated. A line of up to 64 KiB goes out in one send; a longer one in
/// pieces encoded from the open file's value (the same bytes), while the session's stall watch
/// is armed: a client that stops reading is cut off and the file let go.
void ReadValueWindow(INIHandle handle, Session& session);

/// Decodes `argument` (every two characters are one byte; spaces may precede a byte; a digit
/// followed by a non-digit is a byte of 0-15) and writes the bytes into the selected value at
/// startOffset, under the file's exclusive lock so that concurrent writers never lose each
/// other's bytes. With no limit, or a limit larger than the byte count, the value ends after the
/// written bytes; otherwise they replace bytes in place and the rest of a longer value stays.
/// Bytes between the old end and startOffset are zero. True only when the new value is on disk;
/// false, changing nothing, when decoding fails, startOffset plus the count passes 32 bits,
/// the file could grow past the store's size limit (checked before the value is built), memory
/// is short (or the session's memory budget cannot give the work its share), a name is empty, or
/// the store could not write.
bool WriteValueWindow(INIHandle handle, Session& session, std::string_view argument);

/// V: the selected value, or its window (see ReadValueWindow); "-" when the file cannot be opened
/// or the item is hidden (SelectedItemIsHidden).
void ReadValueCommand(Session& session, std::string_view argument);

/// W: "+" when WriteValueWindow stored the value, "-" otherwise.
void WriteValueCommand(Session& session, std::string_view argument);

}  // namespace morvalen
