/*
 * Holds one process-wide pointer and forwards access questions to it; null means full access. The
 * pointer has no lock, so it must be set before other threads ask.
 */
#include "fscmd/file_protection.h"

namespace morvalen {
namespace {

const platform::ProtectedFiles* installed_protection = nullptr;

}  // namespace

void InstallFileProtection(const platform::ProtectedFiles* protection) {
  installed_protection = protection;
}

platform::ClientAccess ClientAccessTo(platform::ConfinedFiles& files,
                                      const platform::FileLocation& location) {
  if (installed_protection == nullptr) return platform::ClientAccess::kFull;
  return installed_protection->AccessTo(files, location);
}

}  // namespace morvalen
