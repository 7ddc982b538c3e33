// The hexadecimal codec and O's number parsing, against a plain reference reading of the rules:
// spaces (code 32 only) before a number, digits 0-9 A-F a-f, leading zeros free, more than eight
// significant digits give FFFFFFFF; a byte is two digits or one digit before a non-digit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "inicmd/hex_codec.h"
#include "inicmd/item_selection.h"
#include "platform/testing/memory_channel.h"
#include "session/testing/test_context.h"

namespace morvalen {
namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_hex: %s\n", what);
    std::abort();
  }
}

// The text as the codec sees it: up to the first NUL.
std::string_view Effective(std::string_view text) { return text.substr(0, text.find('\0')); }

struct Number {
  bool found = false;
  std::uint32_t value = 0;
  std::size_t end = 0;
};

Number ReferenceNumber(std::string_view text, std::size_t at) {
  text = Effective(text);
  while (at < text.size() && text[at] == ' ') ++at;
  Number n;
  n.end = at;
  std::uint64_t value = 0;
  int significant = 0;
  while (n.end < text.size() && IsHexDigit(text[n.end])) {
    n.found = true;
    const int digit = HexDigitValue(text[n.end]);
    if (significant > 0 || digit != 0) ++significant;
    if (significant <= 8) value = value * 16 + static_cast<unsigned>(digit);
    ++n.end;
  }
  n.value = significant > 8 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
  return n;
}

}  // namespace
}  // namespace morvalen

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvalen;
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Numbers, read one after the other as O reads them (with anything between them skipped). The
  // readers stop at a NUL, so no caller ever starts past one.
  const std::size_t text_end = Effective(text).size();
  for (std::uint32_t position = 0; position <= text_end;) {
    const Number expected = ReferenceNumber(text, position);
    std::uint32_t value = 0x12345678u;
    std::uint32_t at = position;
    const bool found = ParseHexNumber(text, at, value);
    Check(found == expected.found, "number found");
    Check(at == expected.end, "number end position");
    Check(value == (found ? expected.value : 0x12345678u), "number value");
    if (found) {
      char buffer[8];
      OutputText out(buffer);
      AppendHexNumber(value, out);
      Check(out.size() == HexNumberLength(value), "number length");
      std::uint32_t again = 0;
      std::uint32_t back = 0;
      Check(ParseHexNumber(out.View(), back, again) && again == value, "number round trip");
    }
    position = at + 1;
  }

  // Bytes, as W reads them.
  for (std::uint32_t position = 0; position <= text_end;) {
    std::uint32_t at = position;
    std::uint8_t byte = 0x5A;
    const bool found = ReadHexByte(text, at, byte);
    const std::string_view effective = Effective(text);
    std::size_t first = position;
    while (first < effective.size() && effective[first] == ' ') ++first;
    if (first < effective.size() && IsHexDigit(effective[first])) {
      Check(found, "byte found");
      const bool two = first + 1 < effective.size() && IsHexDigit(effective[first + 1]);
      const unsigned expected =
          two ? HexDigitValue(effective[first]) * 16u + HexDigitValue(effective[first + 1])
              : HexDigitValue(effective[first]);
      Check(byte == expected, "byte value");
      Check(at == first + (two ? 2 : 1), "byte end position");
      char buffer[2];
      OutputText out(buffer);
      AppendHexByte(byte, out);
      std::uint32_t back = 0;
      std::uint8_t again = 0;
      Check(ReadHexByte(out.View(), back, again) && again == byte && back == 2, "byte round trip");
    } else {
      Check(!found && byte == 0x5A && at == first, "no byte");
    }
    position = at + 1;
  }

  // O: the window it sets.
  platform::MemoryChannel channel;
  static const testing::TestContext context;  // O touches no file: an empty context serves
  Session session(channel, context);
  session.startOffset = 7;
  session.lengthLimit = 7;
  SetWindowCommand(session, text);
  Check(channel.SentText() == "+\r\n", "O answers +");
  const Number start = ReferenceNumber(text, 0);
  Check(session.startOffset == (start.found ? start.value : 0), "O start");
  std::uint32_t expected_limit = 0xFFFFFFFFu;
  const std::string_view effective = Effective(text);
  if (start.end < effective.size() && effective[start.end] == ',') {
    const Number limit = ReferenceNumber(text, start.end + 1);
    if (limit.found) expected_limit = limit.value;
  }
  Check(session.lengthLimit == expected_limit, "O limit");
  const std::uint32_t window = ItemWindow(0x1000, session.startOffset, session.lengthLimit);
  Check(window <= 0x1000 && (session.startOffset < 0x1000 || window == 0), "window inside value");
  return 0;
}
