/*
 * Turns byte strings into JSON text that can be shown on a terminal. Utf8SequenceLength is the
 * base: IsUtf8 walks a string with it, and JsonString uses it to step by one character and to find
 * the bytes it must replace. JsonValue calls JsonString only for bytes IsUtf8 has accepted, so its
 * text never holds a replacement for a malformed byte.
 */
#include "client/json.h"

#include "client/hex.h"
#include "client/terminal_text.h"

namespace morvalen::client {

std::size_t Utf8SequenceLength(std::string_view bytes) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only begin overlong forms of ASCII, so they are left to the final else.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;   // overlong
    if (first == 0xED) high = 0x9F;  // surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;   // overlong
    if (first == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the later bytes are read; a sequence cut off by the end counts as malformed.
  if (bytes.size() < length) return 0;
  // For example E0 80 80 fails here, because 0x80 is below the 0xA0 that E0 requires.
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool IsUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t length = Utf8SequenceLength(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string JsonString(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string json = "\"";
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      json += "\xEF\xBF\xBD";  // U+FFFD
      // Skips a single byte, so C0 AF becomes two replacement characters and a valid character
      // right behind a bad byte is kept.
      text.remove_prefix(1);
      continue;
    }
    const char c = text.front();
    // Tested before the multi-byte copy below, which would let such a character through unescaped.
    if (const std::optional<char32_t> hidden = HiddenCharacter(text.substr(0, length))) {
      // Valid JSON either way; escaped, it cannot move or hide text on a terminal.
      json += "\\u";
      // Takes four bits at a time from the top: 0x202E gives the digits 2, 0, 2, e.
      for (int shift = 12; shift >= 0; shift -= 4) json += kDigits[(*hidden >> shift) & 0xF];
    } else if (length > 1) {
      json += text.substr(0, length);
    } else if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\r') {
      json += "\\r";
    } else if (c == '\t') {
      json += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      json += "\\u00";
      json += kDigits[(c >> 4) & 0xF];
      json += kDigits[c & 0xF];
    } else {
      json += c;
    }
    text.remove_prefix(length);
  }
  return json + "\"";
}

std::string JsonValue(std::string_view bytes) {
  return "{\"hex\":\"" + EncodeHex(bytes) +
         "\",\"text\":" + (IsUtf8(bytes) ? JsonString(bytes) : "null") + "}";
}

}  // namespace morvalen::client
