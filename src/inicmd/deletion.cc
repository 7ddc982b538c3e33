/*
 * Opens the session's selected file for change, deletes by its selected application and key,
 * closes it and replies once.
 */
#include "inicmd/deletion.h"

#include "inicmd/item_selection.h"
#include "session/reply.h"

namespace morvalen {

bool DeleteSelectedItem(INIHandle handle, Session& session) {
  return Olvaris_INIDeleteKey(session.ini, handle, session.application.View(), session.key.View());
}

void DeleteItemCommand(Session& session, std::string_view /*argument*/) {
  INIHandle handle = OpenSelectedINIFile(session, IniPurpose::kChange);
  if (!Olvaris_INIValid(session.ini, handle)) {
    Reply(session, "-");
    return;
  }
  // Kept in a variable so that the handle is closed, whatever the outcome, before the reply.
  const bool deleted = DeleteSelectedItem(handle, session);
  Olvaris_CloseINIFile(session.ini, handle);
  Reply(session, deleted ? "+" : "-");
}

}  // namespace morvalen
