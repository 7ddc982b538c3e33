#include "inicmd/item_selection.h"

#include <array>

#include "fscmd/path_resolution.h"
#include "inicmd/hex_codec.h"
#include "inistore/open_or_create.h"
#include "session/reply.h"

namespace morvalen {

std::uint32_t ItemWindow(std::uint32_t size, std::uint32_t startOffset, std::uint32_t lengthLimit) {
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

namespace {

// S and T: the selected item's size, turned into the reply's number by `window`.
void SendItemSize(Session& session, std::uint32_t (*window)(const Session&, std::uint32_t)) {
  INIHandle handle = OpenSelectedINIFile(session);
  if (!Olvaris_INIValid(session.ini, handle) || SelectedItemIsHidden(session, handle)) {
    Olvaris_CloseINIFile(session.ini, handle);
    Reply(session, "-");
    return;
  }
  std::uint32_t size = 0;
  if (Olvaris_ItemSize(session.ini, handle, session.application.View(), session.key.View(), size)) {
    SendNumberReply(session, window(session, size));
  } else {
    Reply(session, "-");
  }
  Olvaris_CloseINIFile(session.ini, handle);
}

}  // namespace

bool SelectedItemIsHidden(Session& session, INIHandle handle) {
  return session.context.HidesItem(session.ini.Version(handle), session.application.View(),
                                   session.key.View());
}

INIHandle OpenSelectedINIFile(Session& session, IniPurpose purpose) {
  // Such a file could never be listed; none is created, and none made on the host is opened.
  if (HoldsControlByte(session.iniFile.View())) return 0;
  Field path;
  if (ResolvePath(session.workingDir, session.iniFile, path)) return 0;
  // A cut path names some other file than the client's (perhaps an existing one).
  if (path.cut()) return 0;
  // A name with a trailing separator names a directory, never an INI file to create.
  if (IsPathSeparator(path.View().back())) return 0;
  platform::FileLocation location;
  platform::InspectedEntry looked;  // one look at the file, reused for the whole command
  platform::ClientAccess access = platform::ClientAccess::kNone;
  // Checked before the file is created: a name that clients may not reach gets no file either.
  if (session.context.Locate(path.View(), platform::ClientAccess::kReadOnly, location, &looked,
                             &access) != 0) {
    return 0;
  }
  // Creating a file is a change: where W would be refused (another spelling of a read-only
  // file's name, say), nothing is created.
  if (!looked.exists() && access != platform::ClientAccess::kFull) return 0;
  return OpenOrCreateINIFile(session.ini, location, purpose, &looked);
}

void SelectFileCommand(Session& session, std::string_view argument) {
  CopyArgument(argument, session.iniFile);
  INIHandle handle = OpenSelectedINIFile(session);
  const bool valid = Olvaris_INIValid(session.ini, handle);
  Olvaris_CloseINIFile(session.ini, handle);
  Reply(session, valid ? "+" : "-");
}

void ValueSizeCommand(Session& session, std::string_view /*argument*/) {
  SendItemSize(session, [](const Session&, std::uint32_t size) { return size; });
}

void WindowSizeCommand(Session& session, std::string_view /*argument*/) {
  SendItemSize(session, [](const Session& s, std::uint32_t size) {
    return ItemWindow(size, s.startOffset, s.lengthLimit);
  });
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
