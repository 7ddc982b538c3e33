// Text for a terminal: bytes that a terminal would act on (retitle the window, move the cursor,
// reorder the line) are shown as escapes instead of being sent to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvalen::client {

/// The code point of `sequence` (one well-formed UTF-8 sequence) when it is a C1 control
/// (U+0080-U+009F) or a bidirectional embedding, override or isolate (U+202A-U+202E,
/// U+2066-U+2069); nullopt for every other character.
std::optional<char32_t> HiddenCharacter(std::string_view sequence);

/// `bytes` safe to show on a terminal: bytes below 0x20 other than TAB (and LF when
/// `keep_line_ends`), 0x7F, the hidden characters above and bytes that are not well-formed UTF-8
/// are written as dump writes them in $'...': \n, \r, and \xHH for each byte. Everything else,
/// backslashes included, stays as it is.
std::string TerminalText(std::string_view bytes, bool keep_line_ends);

}  // namespace morvalen::client
