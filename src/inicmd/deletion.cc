#include "inicmd/deletion.h"

#include "inicmd/item_selection.h"
#include "session/reply.h"

namespace morvalen {

bool DeleteSelectedItem(INIHandle handle, const Session& session) {
  return Olvaris_INIDeleteKey(handle, session.application.View(), session.key.View());
}

void DeleteItemCommand(Session& session, std::string_view /*argument*/) {
  INIHandle handle = OpenSelectedINIFile(session);
  if (!Olvaris_INIValid(handle)) {
    Reply(session, "-");
    return;
  }
  const bool deleted = DeleteSelectedItem(handle, session);
  Olvaris_CloseINIFile(handle);
  Reply(session, deleted ? "+" : "-");
}

}  // namespace morvalen
