/*
 * Rewrites bytes so that control and reordering characters show up as visible escapes.
 * TerminalText cuts the input into UTF-8 sequences with Utf8SequenceLength, judges longer ones
 * with HiddenCharacter and single bytes by range, and sends what must not pass to
 * AppendByteEscape.
 */
#include "client/terminal_text.h"

#include "client/json.h"

namespace morvalen::client {
namespace {

void AppendByteEscape(std::string& text, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text += "\\x";
  text += kDigits[byte >> 4];
  text += kDigits[byte & 0xF];
}

char32_t CodePoint(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  if (sequence.size() == 1) return byte(0);
  // Strips the length marker from the lead byte. For E2 80 AE the mask is 0xFF >> 4 = 0x0F,
  // leaving 2; adding six bits from each later byte gives 0x80, then 0x202E.
  char32_t point = byte(0) & (0xFF >> (sequence.size() + 1));
  for (std::size_t i = 1; i < sequence.size(); ++i) point = (point << 6) | (byte(i) & 0x3F);
  return point;
}

}  // namespace

std::optional<char32_t> HiddenCharacter(std::string_view sequence) {
  const char32_t point = CodePoint(sequence);
  if ((point >= 0x80 && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
      (point >= 0x2066 && point <= 0x2069)) {
    return point;
  }
  return std::nullopt;
}

std::string TerminalText(std::string_view bytes, bool keep_line_ends) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t length = Utf8SequenceLength(bytes);
    const auto first = static_cast<unsigned char>(bytes.front());
    if (length == 0) {
      AppendByteEscape(text, first);
      // Drops just the one bad byte, so a valid sequence right behind it is still recognised.
      bytes.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = bytes.substr(0, length);
    bytes.remove_prefix(length);
    if (length > 1) {
      if (HiddenCharacter(sequence)) {
        for (char c : sequence) AppendByteEscape(text, static_cast<unsigned char>(c));
      } else {
        text += sequence;
      }
    } else if (first == '\n') {
      text += keep_line_ends ? "\n" : "\\n";
    } else if (first == '\r') {
      text += "\\r";
    } else if ((first < 0x20 && first != '\t') || first == 0x7F) {
      AppendByteEscape(text, first);
    } else {
      text += static_cast<char>(first);
    }
  }
  return text;
}

}  // namespace morvalen::client
