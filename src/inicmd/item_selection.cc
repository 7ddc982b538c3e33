#include "inicmd/item_selection.h"

#include <array>

#include "inicmd/hex_codec.h"
#include "session/reply.h"

namespace morvalen {

std::uint32_t ItemWindow(std::uint32_t size, std::uint32_t startOffset,
                         std::uint32_t lengthLimit) {
  const std::uint32_t rest = startOffset < size ? size - startOffset : 0;
  return rest < lengthLimit ? rest : lengthLimit;
}

void SendNumberReply(Session& session, std::uint32_t number) {
  std::array<char, 11> line;  // "+", at most eight digits, CR LF
  OutputText out(line);
  out.Append('+');
  AppendHexNumber(number, out);
  out.Append("\r\n");
  SendReply(session, out.View());
}

void SelectApplicationCommand(Session& session, std::string_view argument) {
  CopyArgument(argument, session.application);
  Reply(session, "+");
}

void SelectKeyCommand(Session& session, std::string_view argument) {
  CopyArgument(argument, session.key);
  Reply(session, "+");
}

void SetWindowCommand(Session& session, std::string_view argument) {
  std::uint32_t position = 0;
  std::uint32_t start = 0;
  session.startOffset = ParseHexNumber(argument, position, start) ? start : 0;
  session.lengthLimit = 0xFFFFFFFFu;
  if (position < argument.size() && argument[position] == ',') {
    ++position;
    std::uint32_t limit;
    if (ParseHexNumber(argument, position, limit)) session.lengthLimit = limit;
  }
  Reply(session, "+");
}

}  // namespace morvalen
