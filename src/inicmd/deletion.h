// D: deleting the selected key (or, with an empty key, the whole application).
#pragma once

#include <string_view>

#include "inistore/ini_store.h"
#include "session/session.h"

namespace morvalen {

/// Deletes the selected item from the open file. True when it is gone from the disk (also when
/// it never existed); false when the change could not be written.
bool DeleteSelectedItem(INIHandle handle, Session& session);

/// D: "+" when the item is gone from the disk, "-" when the file cannot be opened or the change
/// could not be written. The argument is ignored.
void DeleteItemCommand(Session& session, std::string_view argument);

}  // namespace morvalen
