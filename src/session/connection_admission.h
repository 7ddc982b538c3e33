// Whether the stand-alone listener serves a connection it has just accepted.
#pragma once

#include <functional>

#include "session/login_penalties.h"
#include "session/source_connections.h"

namespace morvalen {

/// What becomes of a new connection.
enum class Admission {
  kAdmitted,
  kUnderPenalty,  ///< its source is under a login penalty
  kOverCap,       ///< its source has as many connections as the per-source cap allows
};

struct AdmissionResult {
  Admission verdict = Admission::kAdmitted;
  SourceConnections::Slot slot;  ///< when admitted: the connection's place in its source's count
};

/// Decides on a new connection from `source`: turned away while the source is under a login
/// penalty or at its cap, unless `is_local_owner` says that the client runs on this machine as
/// the server's user or root (see ClientIsServerUserOrRoot), which exempts it from both (it
/// still counts toward its source's connections). `is_local_owner` is asked only for a source
/// under a penalty or at its cap, so the common path costs two table look-ups and no system
/// call. `penalties` or `sources` may be null (no penalties, no cap).
AdmissionResult AdmitConnection(LoginPenalties* penalties, SourceConnections* sources,
                                const LoginSource& source,
                                const std::function<bool()>& is_local_owner);

}  // namespace morvalen
