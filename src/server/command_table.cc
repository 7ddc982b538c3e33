#include "server/command_table.h"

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
  return table;
}

}  // namespace morvalen
