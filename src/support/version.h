// The program's name and version as it shows them.
#pragma once

#include <string_view>

namespace morvalen {

inline constexpr std::string_view kProgramName = "Morvalen";
inline constexpr std::string_view kVersionText = "2.9";

}  // namespace morvalen
