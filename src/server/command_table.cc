#include "server/command_table.h"

#include "inicmd/item_selection.h"
#include "session/login_command.h"

namespace morvalen {

CommandTable ServerCommandTable() {
  CommandTable table;
  table['A'] = &SelectApplicationCommand;
  table['K'] = &SelectKeyCommand;
  table['O'] = &SetWindowCommand;
  table['P'] = &LoginCommand;
  table['Q'] = &QuitCommand;
  return table;
}

}  // namespace morvalen
