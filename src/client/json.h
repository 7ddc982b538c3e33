// The pieces of the --json output: strings and values as JSON text.
#pragma once

#include <string>
#include <string_view>

namespace morvalen::client {

/// Length of the well-formed UTF-8 sequence at the start of `bytes` (not empty), 0 when there is
/// none.
std::size_t Utf8SequenceLength(std::string_view bytes);

/// True when `bytes` are well-formed UTF-8 (no overlong forms, surrogates or code points above
/// U+10FFFF).
bool IsUtf8(std::string_view bytes);

/// `text` as a JSON string literal, quotes included. C1 controls and bidirectional overrides are
/// written as \u escapes, so that the line is safe to show on a terminal. Bytes that are not
/// well-formed UTF-8 become U+FFFD, so names that are not UTF-8 stay readable but are not exact;
/// values carry their exact bytes in JsonValue's "hex".
std::string JsonString(std::string_view text);

/// A value's bytes as the object {"hex": "...", "text": "..." or null}: "hex" always (upper case
/// digits), "text" only when the bytes are UTF-8.
std::string JsonValue(std::string_view bytes);

}  // namespace morvalen::client
