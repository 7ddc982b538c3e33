// morvalen --set-password: storing a new login password.
#pragma once

#include <ostream>

namespace morvalen {

/// Reads a new password from standard input (one line; no echo on a terminal), makes sure
/// Morvalen.ini exists with its defaults, makes it readable and writable by its owner only (mode
/// 0600, whatever the umask and its mode were; it keeps its owner, and a new file gets the data
/// directory's owner and group), and stores the password's yescrypt hash as "Password".
/// Messages go to `messages`; the password is never written anywhere else. Returns the exit
/// status: 0 stored, 1 could not be stored, 2 empty password or a bad setting.
int SetPasswordFromStandardInput(std::ostream& messages);

}  // namespace morvalen
