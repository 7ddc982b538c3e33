// Selecting the item the INI commands work on: application, key and value window.
#pragma once

#include <cstdint>
#include <string_view>

#include "inistore/ini_store.h"
#include "inistore/open_or_create.h"
#include "session/session.h"

namespace morvalen {

/// The part of a value of `size` bytes that V delivers: from startOffset, at most lengthLimit
/// bytes; 0 when startOffset is at or past the end.
std::uint32_t ItemWindow(std::uint32_t size, std::uint32_t startOffset, std::uint32_t lengthLimit);

/// Opens the selected INI file: `iniFile` resolved against `workingDir` (a trailing separator is
/// removed from `iniFile` itself), inside its drive, created empty when missing. 0 when the name
/// holds a byte below 0x20 or 0x7F (see HoldsControlByte), resolves to the virtual root, does not
/// fit 512 bytes (alone or joined with `workingDir`), leaves the drives, is missing where clients
/// may not change a file (a protected name in another letter case), or the file can be neither
/// opened nor created. The handle is the session's (session.ini); `purpose` kChange defers reading
/// the file to the change.
INIHandle OpenSelectedINIFile(Session& session, IniPurpose purpose = IniPurpose::kRead);

/// True when the selected item of the file open as `handle` may not be read by clients (the
/// password in the server's own settings file): S, T and V answer "-" for it. Lists of names
/// (an empty application or key name) are never hidden.
bool SelectedItemIsHidden(Session& session, INIHandle handle);

/// Sends "+" and `number` in hexadecimal (upper case, no leading zeros) as one reply line.
void SendNumberReply(Session& session, std::uint32_t number);

/// F: selects the INI file (argument as sent), then opens (or creates) it: "+" when that worked,
/// "-" otherwise. The name is kept either way; one that does not fit its field is kept marked
/// as cut, so that every command on the selected file answers "-" until the next F.
void SelectFileCommand(Session& session, std::string_view argument);

/// A: selects the application (argument as sent, cut at 512 bytes). Always "+".
void SelectApplicationCommand(Session& session, std::string_view argument);

/// K: selects the key (argument as sent, cut at 512 bytes). Always "+".
void SelectKeyCommand(Session& session, std::string_view argument);

/// O: "[start][,limit]" in hexadecimal, spaces allowed before each number. Sets startOffset
/// (0 when absent) and lengthLimit (all ones, no limit, when absent). A number of more than
/// eight significant digits counts as FFFFFFFF. Always "+".
void SetWindowCommand(Session& session, std::string_view argument);

/// S: "+" and the size of the selected value in hexadecimal; "-" when the file cannot be opened,
/// the item does not exist, or it is hidden (SelectedItemIsHidden).
void ValueSizeCommand(Session& session, std::string_view argument);

/// T: like S, with the size of the window (ItemWindow) instead.
void WindowSizeCommand(Session& session, std::string_view argument);

}  // namespace morvalen
