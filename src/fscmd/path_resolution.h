// Combining a client's name with a session's working directory.
//
// Paths are client paths: "\" is the virtual root above the drives, "C:\OS2\" a directory of
// drive C. Both "\" and "/" separate; resolution only ever inserts "\". A drive designator is any
// character followed by ":". Nothing here touches the file system: the drive map turns a
// resolved path into host access later.
#pragma once

#include "session/session.h"

namespace morvalen {

/// Resolves `name` against `base` (a working directory) into `result`, cut at 512 bytes; then
/// result.cut() is true, as it is when `name` or `base` was cut: such a path must be refused.
/// - One trailing separator of `name` is removed from the caller's variable and put back on
///   the result.
/// - An empty name gives `base`; "." gives `base`; ".." removes the last component of `base`
///   (".." at a drive root, or at the virtual root, gives the virtual root "\").
/// - A name whose second character is ':' (or any name against an empty base) stands alone.
/// - A name starting with a separator is absolute on the base's drive.
/// - Anything else is appended to `base` unchanged (no further normalisation: "..\BIN" stays).
/// Returns true when the result is the virtual root (at most one character).
bool ResolvePath(const Field& base, Field& name, Field& result);

/// M's own, simpler joining of a new directory's `name` with `base` into `result` (cut at 512
/// bytes, then result.cut() is true): a name with a drive designator (or any name against an
/// empty base) stands alone, a name starting with a separator is absolute on the base's drive,
/// any other name is appended to `base`. Unlike ResolvePath, "." and ".." get no special
/// treatment and a trailing separator is passed on unchanged.
void JoinDirectoryName(const Field& base, const Field& name, Field& result);

/// ResolvePath of `name` against `base`, with the result replacing `name`.
void ResolvePathInPlace(const Field& base, Field& name);

/// True when `name` holds a byte below 0x20 or DEL (0x7F): no listing could show a name holding
/// one, so none is ever created (M, R's target, F and the INI commands refuse such names).
bool HoldsControlByte(std::string_view name);

/// True for the two separators, "\" and "/".
constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace morvalen
