/*
 * Implements the loader interface directly on the dl functions, with one shared object that holds
 * no state.
 */
#include "platform/module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace morvalen::platform {
namespace {

class DlModuleLoader final : public ModuleLoader {
 public:
  void* Load(const std::string& name) override {
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  void* FindEntry(void* module, const char* name) override { return dlsym(module, name); }
  void Free(void* module) override { dlclose(module); }
  bool ProgramFilePath(std::string* path) override {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink neither terminates nor reports a cut path, so a result that fills the buffer is
    // refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
    path->assign(buffer, static_cast<std::size_t>(n));
    return true;
  }
};

}  // namespace

ModuleLoader& SystemModuleLoader() {
  // Left allocated on purpose, so that destructors running at exit can still use it.
  static DlModuleLoader* const loader = new DlModuleLoader;
  return *loader;
}

}  // namespace morvalen::platform
