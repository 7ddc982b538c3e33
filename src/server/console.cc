/*
 * Builds the start-up texts and writes numbers, addresses and the banner to a stream that the
 * caller supplies. Numbers are first formatted into a fixed field padded with blanks, and only
 * what follows the blanks is used. WriteBanner passes the host's address through WriteAddress,
 * which relies on AddressToText for the text and its length.
 */
#include "server/console.h"

#include <algorithm>

#include "support/format_cardinal.h"
#include "support/version.h"

namespace morvalen {
namespace {

// Appends the decimal digits of `byte` at `position` and returns the new position.
std::size_t AppendDecimal(std::uint8_t byte, AddressText& text, std::size_t position) {
  // The digits end at the field's last character, so no terminator is needed: 7 adds one
  // character, 255 adds three.
  char field[16];
  FormatByte(byte, field, sizeof field);
  const char* digits = std::find_if(field, field + sizeof field, [](char c) { return c != ' '; });
  for (; digits != field + sizeof field; ++digits) text[position++] = *digits;
  return position;
}

}  // namespace

std::string ReadableSettingsWarning(std::string_view path) {
  // Quoted for the shell unless every byte is one that needs no quoting.
  const bool plain = path.find_first_not_of(
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                         "0123456789/._-+,:@") == std::string_view::npos;
  std::string quoted;
  if (plain) {
    quoted = path;
  } else {
    quoted = "'";
    // Inside single quotes the shell treats only the quote itself specially, so each one closes
    // the quoting, adds an escaped quote and reopens it.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
  }
  std::string line = "Warning: ";
  line += path;
  line += " holds the password and other users may read it; fix with: chmod 600 ";
  line += quoted;
  return line;
}

void WriteNumber(std::ostream& out, std::uint32_t value) {
  char field[16];
  FormatCardinal(value, field, sizeof field);
  const char* digits = std::find_if(field, field + sizeof field, [](char c) { return c != ' '; });
  out.write(digits, field + sizeof field - digits);
}

std::size_t AddressToText(const std::array<std::uint8_t, 4>& address, AddressText& text) {
  std::size_t position = 0;
  text[position++] = '[';
  for (std::size_t i = 0; i < 4; ++i) {
    position = AppendDecimal(address[i], text, position);
    text[position++] = i < 3 ? '.' : ']';
  }
  // Four 3-digit numbers, three dots and two brackets fill all 17 characters, which leaves no room
  // for a NUL.
  if (position < text.size()) text[position] = '\0';
  return position;
}

void WriteAddress(std::ostream& out, const std::array<std::uint8_t, 4>& address) {
  AddressText text;
  out.write(text.data(), static_cast<std::streamsize>(AddressToText(address, text)));
}

void WriteBanner(std::ostream& out, std::uint32_t host_id) {
  out << kProgramName << " v" << kVersionText << '\n';
  // Shifting, unlike copying the integer's memory, gives the same order on every machine.
  const std::array<std::uint8_t, 4> network_order{
      static_cast<std::uint8_t>(host_id >> 24), static_cast<std::uint8_t>(host_id >> 16),
      static_cast<std::uint8_t>(host_id >> 8), static_cast<std::uint8_t>(host_id)};
  WriteAddress(out, network_order);
  out << '\n';
}

}  // namespace morvalen
