// The session's working directory: C.
#pragma once

#include <string_view>

#include "session/session.h"

namespace morvalen {

/// Resolves `name` against `workingDir` (one trailing separator of `name` is removed from it) and
/// makes the result, with one trailing separator removed and a "\" appended, the new working
/// directory when it is a directory of a drive. The virtual root and a bare drive designator
/// (such as C:, even of a drive that is not mapped) are taken without a test. The candidate is
/// stored as resolved, wildcards included when one of their matches is a directory. Refused when
/// the candidate with its final "\" does not fit 512 bytes. On failure `workingDir` is unchanged.
bool ChangeDirectory(const CommandContext& context, Field& workingDir, Field& name);

/// C: ChangeDirectory with the argument as received; "+" or "-".
void ChangeDirectoryCommand(Session& session, std::string_view argument);

}  // namespace morvalen
