#include "server/command_table.h"

#include "inicmd/item_selection.h"
#include "session/login_command.h"

namespace morvalen {

CommandTable ServerCommandTable() {
  CommandTable table;
  // Session.
  table['P'] = &LoginCommand;
  table['Q'] = &QuitCommand;
  // INI values.
  table['A'] = &SelectApplicationCommand;
  table['K'] = &SelectKeyCommand;
  table['O'] = &SetWindowCommand;
  // Files, directories and events.
  return table;
}

}  // namespace morvalen
