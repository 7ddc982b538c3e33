// The program's name and version as fault reports and trap reports show them.
#pragma once

#include <string>

#include "support/version.h"

namespace morvalen {

/// "Morvalen 2.9": the program name, a blank, the version.
inline std::string ProgramVersionText() {
  std::string text(kProgramName);
  text += ' ';
  text += kVersionText;
  return text;
}

}  // namespace morvalen
