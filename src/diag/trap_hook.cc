/*
 * Finds an optional trap-report library at run time and passes thread registrations on to it. Load
 * must come before Install, since it fills in the entry addresses that Install and Remove read; a
 * null address turns the call into a quiet no-op. The free functions share one hook, which
 * InitTrapHook creates and loads on first use.
 */
#include "diag/trap_hook.h"

#include <mutex>

#include "support/program_version.h"

namespace morvalen {

TrapHook::TrapHook(platform::ModuleLoader& loader, std::string_view info,
                   std::string_view installed_dir)
    : loader_(loader), info_(info.substr(0, 80)), installed_dir_(installed_dir) {}

void TrapHook::Load() {
  if (loaded_) return;
  // Set before the search, so that a failed search is not repeated either.
  loaded_ = true;
  install_entry_ = nullptr;

  void* module = loader_.Load(kTrapLibraryName);  // the library path
  if (module == nullptr) {
    std::string program_dir;
    if (!loader_.ProgramFilePath(&program_dir)) return;
    const std::size_t slash = program_dir.rfind('/');
    if (slash == std::string::npos) return;
    // Keeps the slash: "/opt/bin/morvalen" becomes "/opt/bin/", ready for a name to be appended.
    program_dir.resize(slash + 1);
    module = loader_.Load(program_dir + kTrapLibraryName);
    // Relative to the program, so that an installation moved as a whole (or packaged under
    // another prefix) still finds its library.
    if (module == nullptr && !installed_dir_.empty())
      module = loader_.Load(program_dir + installed_dir_ + "/" + kTrapLibraryName);
    if (module == nullptr) return;
  }
  void* install = loader_.FindEntry(module, kInstallExceptqName);
  if (install == nullptr) {
    loader_.Free(module);
    return;
  }
  // dlsym gives entries as object pointers; POSIX guarantees the conversion back.
  uninstall_entry_ =
      reinterpret_cast<UninstallExceptqEntry>(loader_.FindEntry(module, kUninstallExceptqName));
  // Stored last, so that a thread that sees this entry also sees the removal entry.
  install_entry_ = reinterpret_cast<InstallExceptqEntry>(install);
}

bool TrapHook::Install(TrapRegistrationRecord& record) {
  const InstallExceptqEntry install = install_entry_.load(std::memory_order_acquire);
  if (install == nullptr) return false;
  if (install(&record, options_, info_.c_str()) == 0) return true;
  // The removal entry stays, so Remove still reaches the library for records registered earlier.
  install_entry_.store(nullptr, std::memory_order_release);
  return false;
}

void TrapHook::Remove(TrapRegistrationRecord& record) {
  const UninstallExceptqEntry uninstall = uninstall_entry_.load(std::memory_order_acquire);
  if (uninstall != nullptr) uninstall(&record);
}

namespace {

std::once_flag hook_once;
TrapHook* process_hook = nullptr;
// Static, so the record is still there when RemoveMainTrapHandler runs at program end.
TrapRegistrationRecord main_trap_record{};

TrapHook& ProcessHook() {
  InitTrapHook();
  return *process_hook;
}

}  // namespace

void InitTrapHook() {
  std::call_once(hook_once, [] {
    // Not deleted anywhere, so removals during program exit still find the hook.
    process_hook = new TrapHook(platform::SystemModuleLoader(), ProgramVersionText(),
                                MORVALEN_TRAP_LIBRARY_DIR);
    process_hook->Load();
  });
}

bool InstallTrapHandler(TrapRegistrationRecord& record) { return ProcessHook().Install(record); }

void RemoveTrapHandler(TrapRegistrationRecord& record) { ProcessHook().Remove(record); }

TrapRegistrationRecord& MainTrapRecord() { return main_trap_record; }

void RemoveMainTrapHandler() { RemoveTrapHandler(main_trap_record); }

}  // namespace morvalen
