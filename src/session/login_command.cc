#include "session/login_command.h"

#include <string>

#include "inicmd/open_or_create.h"
#include "platform/access_log.h"
#include "session/password_check.h"
#include "session/reply.h"
#include "session/settings_file.h"
#include "tasks/semaphore.h"

namespace morvalen {

void LoginCommand(Session& session, std::string_view argument) {
  INIHandle handle = OpenSettingsFile();
  if (!Olvaris_INIValid(handle)) {
    Reply(session, "-");
    return;
  }
  std::string stored;
  if (!ReadWholeValue(handle, kSystemApplication, kPasswordKey, stored)) {
    Olvaris_INIPutBinary(handle, kSystemApplication, kPasswordKey, {});
  }
  Olvaris_CloseINIFile(handle);

  if (PasswordMatches(stored, argument, session.socket.PeerIsLocal())) {
    platform::LogLogin(session.socket.Peer(), true);
    if (session.state == SessionState::NotLoggedIn) {
      session.state = SessionState::LoggedIn;
      if (session.onLoggedIn) session.onLoggedIn();
    }
    Reply(session, "+");
  } else {
    platform::LogLogin(session.socket.Peer(), false);
    SleepFor(kFailedLoginPauseMs);
    Reply(session, "-");
  }
}

}  // namespace morvalen
