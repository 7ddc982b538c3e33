#include "server/command_table.h"

#include <string>

#include "fscmd/change_directory.h"
#include "fscmd/event_signal.h"
#include "fscmd/file_commands.h"
#include "fscmd/listing.h"
#include "fscmd/path_resolution.h"
#include "inicmd/deletion.h"
#include "inicmd/item_selection.h"
#include "inicmd/value_transfer.h"
#include "platform/access_log.h"
#include "session/login_command.h"

namespace morvalen {
namespace {

// `name` resolved against the working directory as the commands resolve it, with the drive
// letter that they use spelled out ("\X" on the current drive C gives "C:\X").
Field DrivePath(const Session& session, std::string_view name) {
  Field copy;
  CopyArgument(name, copy);
  Field resolved;
  ResolvePath(session.workingDir, copy, resolved);
  const char drive = session.context.DriveOf(resolved.View());
  if (drive == '\0') return resolved;
  Field spelled;
  const char designator[] = {drive, ':'};
  std::string full(designator, 2);
  full += PathInsideDrive(resolved.View());
  CopyArgument(full, spelled);
  return spelled;
}

// Runs a changing command and, when the access log is on and the command answered "+", records
// it with the drive paths it changed (never a value). The names are taken before the command
// runs, from the same session state that it uses.
template <char kLetter, CommandHandler kHandler>
void LoggedChange(Session& session, std::string_view argument) {
  if (!platform::AccessLogEnabled()) {
    kHandler(session, argument);
    return;
  }
  Field path;
  Field second;
  switch (kLetter) {
    case 'W':
    case 'D':
      path = DrivePath(session, session.iniFile.View());
      break;
    case 'R':
      path = DrivePath(session, session.application.View());
      second = DrivePath(session, argument);
      break;
    case 'E':
      CopyArgument(argument, path);  // an event name, not a drive path
      break;
    default:
      path = DrivePath(session, argument);
      break;
  }
  session.lastReplyMark = '\0';
  kHandler(session, argument);
  if (session.lastReplyMark == '+') {
    platform::LogChange(platform::AddressOf(session.socket.Peer().peer), kLetter, path.View(),
                        second.View(), &session.logBound);
  }
}

}  // namespace

CommandTable ServerCommandTable() {
  CommandTable table;
  // Session.
  table['P'] = &LoginCommand;
  table['Q'] = &QuitCommand;
  // INI values.
  table['A'] = &SelectApplicationCommand;
  table['D'] = &LoggedChange<'D', &DeleteItemCommand>;
  table['F'] = &SelectFileCommand;
  table['K'] = &SelectKeyCommand;
  table['O'] = &SetWindowCommand;
  table['S'] = &ValueSizeCommand;
  table['T'] = &WindowSizeCommand;
  table['V'] = &ReadValueCommand;
  table['W'] = &LoggedChange<'W', &WriteValueCommand>;
  // Files, directories and events.
  table['C'] = &ChangeDirectoryCommand;
  table['L'] = &ListCommand;
  table['M'] = &LoggedChange<'M', &MakeDirectoryCommand>;
  table['R'] = &LoggedChange<'R', &RenameCommand>;
  table['X'] = &LoggedChange<'X', &DeleteCommand>;
  table['E'] = &LoggedChange<'E', &SignalEventCommand>;
  return table;
}

}  // namespace morvalen
