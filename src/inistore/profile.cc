#include "inistore/profile.h"

#include "inistore/binary_profile.h"
#include "inistore/text_profile.h"

namespace morvalen {

std::shared_ptr<const Profile> ParseProfile(std::string bytes) {
  // A file that starts like a profile is one or nothing: never read it as text.
  if (BinaryProfile::HasSignature(bytes)) return BinaryProfile::Parse(std::move(bytes));
  return TextProfile::Parse(std::move(bytes));
}

}  // namespace morvalen
