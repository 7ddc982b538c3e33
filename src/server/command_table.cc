#include "server/command_table.h"

#include "fscmd/change_directory.h"
#include "fscmd/event_signal.h"
#include "fscmd/file_commands.h"
#include "fscmd/listing.h"
#include "inicmd/deletion.h"
#include "inicmd/item_selection.h"
#include "inicmd/value_transfer.h"
#include "session/login_command.h"

namespace morvalen {

CommandTable ServerCommandTable() {
  CommandTable table;
  // Session.
  table['P'] = &LoginCommand;
  table['Q'] = &QuitCommand;
  // INI values.
  table['A'] = &SelectApplicationCommand;
  table['D'] = &DeleteItemCommand;
  table['F'] = &SelectFileCommand;
  table['K'] = &SelectKeyCommand;
  table['O'] = &SetWindowCommand;
  table['S'] = &ValueSizeCommand;
  table['T'] = &WindowSizeCommand;
  table['V'] = &ReadValueCommand;
  table['W'] = &WriteValueCommand;
  // Files, directories and events.
  table['C'] = &ChangeDirectoryCommand;
  table['L'] = &ListCommand;
  table['M'] = &MakeDirectoryCommand;
  table['R'] = &RenameCommand;
  table['X'] = &DeleteCommand;
  table['E'] = &SignalEventCommand;
  return table;
}

}  // namespace morvalen
