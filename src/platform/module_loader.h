// Loading of shared libraries at run time.
#pragma once

#include <string>

namespace morvalen::platform {

/// Loads shared libraries and finds their entries. Handles are opaque; nullptr is "none".
class ModuleLoader {
 public:
  virtual ~ModuleLoader() = default;

  /// Loads a library: a bare file name is searched on the library path, a name with a "/" is
  /// taken as a path. nullptr when it cannot be loaded. Every successful Load needs one Free.
  virtual void* Load(const std::string& name) = 0;
  /// The address of the entry named `name` in `module`, or nullptr.
  virtual void* FindEntry(void* module, const char* name) = 0;
  /// Gives back one Load.
  virtual void Free(void* module) = 0;
  /// The full path of the running program's file; false when it cannot be found.
  virtual bool ProgramFilePath(std::string* path) = 0;
};

/// dlopen (RTLD_NOW | RTLD_LOCAL), dlsym, dlclose and /proc/self/exe. Never destroyed.
ModuleLoader& SystemModuleLoader();

}  // namespace morvalen::platform
