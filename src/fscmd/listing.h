// Listings of drives and directories: L.
//
// L answers "+", then one line per drive or entry, then an empty line; every line ends with CR
// LF. The lines in between are collected in a fixed buffer and sent whenever it is full (one send
// per line cost a system call and a TCP segment each), so a directory of any size is listed in
// constant memory; their send results are not checked (a failed head or end reply marks the
// session Closing as any reply does).
#pragma once

#include <string_view>

#include "fscmd/entry_search.h"
#include "platform/channel.h"
#include "session/session.h"

namespace morvalen {

/// Sends "X:/" and CR LF for every mapped drive, A to Z.
void ListDrives(const CommandContext& context, platform::Channel& socket);

/// Lists `path` (a resolved client path):
/// - a bare drive designator ("C:", "c:"): the designator as written with "/", when the drive is
///   mapped and its root can be opened; nothing otherwise;
/// - a path ending with a separator: the parent line "../", then the directory's entries;
/// - otherwise the entries that match it (one entry for a name without wildcards).
/// Entries "." and "..", names holding a byte below 0x20 and the store's temporary files are left
/// out. A directory's path that leaves no room for the "*" after it lists nothing.
void ListDirectory(const CommandContext& context, platform::Channel& socket, Field path);

/// Sends the entry's name, "/" when it is a directory, and CR LF, in one send.
void SendEntryLine(platform::Channel& socket, const DirEntry& entry);

/// L: lists the argument (as received) resolved against the working directory: the drives at
/// the virtual root, ListDirectory otherwise. "-" alone when the path does not fit 512 bytes
/// (a directory's with room for "*"); the working directory is not changed.
void ListCommand(Session& session, std::string_view argument);

}  // namespace morvalen
