#include "session/connection_admission.h"

#include <optional>
#include <utility>

namespace morvalen {

AdmissionResult AdmitConnection(LoginPenalties* penalties, SourceConnections* sources,
                                const LoginSource& source,
                                const std::function<bool()>& is_local_owner) {
  const bool penalised = penalties != nullptr && !penalties->Admit(source);
  std::optional<SourceConnections::Slot> slot;
  if (!penalised && sources != nullptr) slot = sources->Take(source);
  const bool over_cap = !penalised && sources != nullptr && !slot;
  if (penalised || over_cap) {
    // Only now is the owner looked up: one netlink round trip for a connection that would
    // otherwise be turned away.
    if (!is_local_owner()) {
      return {penalised ? Admission::kUnderPenalty : Admission::kOverCap, {}};
    }
    if (sources != nullptr) slot = sources->Take(source, /*beyond_cap=*/true);
  }
  AdmissionResult result;
  if (slot) result.slot = std::move(*slot);
  return result;
}

}  // namespace morvalen
