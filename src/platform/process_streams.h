// What the process's standard streams are connected to.
#pragma once

namespace morvalen::platform {

/// Points standard output and standard error at /dev/null wherever they are sockets, so that no
/// diagnostic can ever reach a client's connection. Used in inetd mode, after the connection's
/// descriptor has been moved off 0-2 (see MoveAboveStandardStreams).
void SilenceSocketStandardStreams();

/// Returns a close-on-exec duplicate of `fd` numbered 3 or above and closes `fd`, or -1 when
/// `fd` is not open (nothing is closed then). Used to take the inetd socket away from the
/// standard stream numbers before those are silenced.
int MoveAboveStandardStreams(int fd);

/// True when `fd` is an open socket.
bool IsSocket(int fd);

/// True when standard output is the systemd journal: JOURNAL_STREAM ("device:inode", set by
/// the service manager) names the very file that standard output is. A child that inherited
/// the variable but writes elsewhere does not count.
bool StandardOutputIsJournal();

}  // namespace morvalen::platform

namespace morvalen::platform {

/// Writes the text of the last socket error (errno) to standard error, after `prefix` and ": "
/// when the prefix is not empty.
void ReportSocketError(const char* prefix);

}  // namespace morvalen::platform
