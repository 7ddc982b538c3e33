// The optional trap-report hook: libexceptq.so, loaded when present.
//
// Design: the hook is loaded once, in the main thread, before any task exists. Installations
// never overlap (the main thread installs before the first task starts; tasks install while they
// hold the task list's lock), yet the entry addresses are atomics so that no reader races a
// refusal that clears them. The hook takes no lock of its own.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "diag/exceptq_abi.h"
#include "platform/module_loader.h"

namespace morvalen {

/// The hook's state over one module loader. Without the library (or its entry, or after its
/// first refusal) every installation answers false; nothing is ever printed.
class TrapHook {
 public:
  /// `loader` must outlive the hook. `info` is handed to the library in every installation, cut
  /// to 80 characters; the option text is always "I". `installed_dir` is the installed library
  /// folder relative to the program file's directory (such as "../lib/morvalen"); empty: none.
  TrapHook(platform::ModuleLoader& loader, std::string_view info,
           std::string_view installed_dir = {});
  TrapHook(const TrapHook&) = delete;
  TrapHook& operator=(const TrapHook&) = delete;

  /// LoadTrapHook: runs once (later calls do nothing). Loads libexceptq.so from the library path,
  /// else from the program file's directory, else from the installed library folder, and takes
  /// the first one found. Looks up "InstallExceptq" (and the optional
  /// "UninstallExceptq"). A library without "InstallExceptq" is unloaded again. The library then
  /// stays loaded for the life of the process. Every failure is silent.
  void Load();

  /// Registers the calling thread with `record` (zeroed, alive until removed). True when the
  /// library installed its handler. A non-zero answer makes the hook unavailable for good: no
  /// later installation in any thread calls the library again.
  bool Install(TrapRegistrationRecord& record);

  /// Ends the registration made with `record`, whether or not its installation succeeded; does
  /// nothing when the library was never found.
  void Remove(TrapRegistrationRecord& record);

  /// True while installations are tried.
  bool available() const { return install_entry_.load(std::memory_order_acquire) != nullptr; }

 private:
  platform::ModuleLoader& loader_;
  bool loaded_ = false;
  std::atomic<InstallExceptqEntry> install_entry_{nullptr};
  std::atomic<UninstallExceptqEntry> uninstall_entry_{nullptr};
  char options_[16] = "I";
  std::string info_;
  std::string installed_dir_;
};

/// Once-only initialisation of the process-wide hook with the system loader,
/// ProgramVersionText() and the installed library folder the build was configured with. Start-up
/// calls it from the main thread before any task starts; the functions below initialise on first
/// use.
void InitTrapHook();

/// The process-wide hook's Install for the calling thread.
bool InstallTrapHandler(TrapRegistrationRecord& record);

/// The process-wide hook's Remove.
void RemoveTrapHandler(TrapRegistrationRecord& record);

/// The main thread's registration record (process lifetime, initially zeroed).
TrapRegistrationRecord& MainTrapRecord();

/// RemoveTrapHandler(MainTrapRecord()). Start-up registers it to run at program end (atexit)
/// before it installs the main thread's handler.
void RemoveMainTrapHandler();

}  // namespace morvalen
