#include "diag/trap_hook.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace morvalen {
namespace {

const std::string kTestDir = MORVALEN_TRAP_TEST_DIR;

/// The system loader, with a program file path and a library path chosen by the test. Records
/// every name it was asked to load and every Free.
class TestLoader final : public platform::ModuleLoader {
 public:
  // An empty program path makes ProgramFilePath fail; an empty library path folder makes a search
  // by bare name find nothing.
  TestLoader(std::string program_path, std::string library_path_dir)
      : program_path_(std::move(program_path)), library_path_dir_(std::move(library_path_dir)) {}

  void* Load(const std::string& name) override {
    loads.push_back(name);
    // A bare name would make the system search its own library path, so it is redirected to keep
    // the result independent of the machine.
    if (name.find('/') == std::string::npos) {  // a search of the library path
      if (library_path_dir_.empty()) return nullptr;
      return real_.Load(library_path_dir_ + "/" + name);
    }
    return real_.Load(name);
  }
  void* FindEntry(void* module, const char* name) override { return real_.FindEntry(module, name); }
  void Free(void* module) override {
    ++frees;
    real_.Free(module);
  }
  bool ProgramFilePath(std::string* path) override {
    if (program_path_.empty()) return false;
    *path = program_path_;
    return true;
  }

  std::vector<std::string> loads;
  int frees = 0;

 private:
  platform::ModuleLoader& real_ = platform::SystemModuleLoader();
  std::string program_path_;
  std::string library_path_dir_;
};

// Calls a counter exported by the stand-in library in `dir` (0 when it has none).
int LibraryCounter(const std::string& dir, const char* name) {
  // Opening a library that is already loaded gives the same copy with one more reference, so this
  // reads the very counters the hook's calls changed, and the dlclose below does not unload it
  // from under the hook.
  void* module = dlopen((dir + "/libexceptq.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return 0;
  auto counter = reinterpret_cast<int (*)()>(dlsym(module, name));
  const int value = counter != nullptr ? counter() : 0;
  dlclose(module);
  return value;
}

TEST(TrapHookTest, FindsTheLibraryOnTheLibraryPathBesideTheProgramOrInTheInstalledFolder) {
  const std::string accepts = kTestDir + "/trap_accepts";
  // As installed: the program in sbin/, the library in lib/morvalen/ (here: in trap_accepts/).
  const std::string installed = "../trap_accepts";
  const std::string sbin = kTestDir + "/sbin/";
  std::filesystem::create_directories(sbin);  // the kernel resolves "sbin/.." only if it exists
  struct Case {
    const char* name;
    std::string program_path;
    std::string library_path_dir;
    std::string installed_dir;
    // The exact names in the order they are tried; the list ends at the first library found.
    std::vector<std::string> loads;
    bool installs;
    int frees;
  };
  // Two cases pair a library beside the program with a different one in the installed folder. The
  // one beside the program wins both times, even when it lacks InstallExceptq: it is freed, and
  // the search does not go on to the usable library.
  const Case cases[] = {
      {"no library anywhere",
       "/nonexistent/bin/morvalen",
       "",
       installed,
       {"libexceptq.so", "/nonexistent/bin/libexceptq.so",
        "/nonexistent/bin/../trap_accepts/libexceptq.so"},
       false,
       0},
      {"program file unknown", "", "", installed, {"libexceptq.so"}, false, 0},
      {"program path without a directory", "morvalen", "", installed, {"libexceptq.so"}, false, 0},
      {"beside the program first",
       accepts + "/morvalen",
       "",
       "../trap_no_entry",
       {"libexceptq.so", accepts + "/libexceptq.so"},
       true,
       0},
      {"in the installed folder",
       sbin + "morvalen",
       "",
       installed,
       {"libexceptq.so", sbin + "libexceptq.so", sbin + installed + "/libexceptq.so"},
       true,
       0},
      {"no installed folder configured",
       sbin + "morvalen",
       "",
       "",
       {"libexceptq.so", sbin + "libexceptq.so"},
       false,
       0},
      {"on the library path",
       "/nonexistent/bin/morvalen",
       accepts,
       installed,
       {"libexceptq.so"},
       true,
       0},
      {"without InstallExceptq",
       kTestDir + "/trap_no_entry/morvalen",
       "",
       installed,
       {"libexceptq.so", kTestDir + "/trap_no_entry/libexceptq.so"},
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLoader loader(c.program_path, c.library_path_dir);
    TrapHook hook(loader, "Morvalen 2.9", c.installed_dir);
    hook.Load();
    hook.Load();  // once only
    EXPECT_EQ(loader.loads, c.loads);
    EXPECT_EQ(loader.frees, c.frees);
    EXPECT_EQ(hook.available(), c.installs);
    // Earlier cases and tests may have left the library loaded with a count above zero, so the
    // difference is what is compared.
    const int before = LibraryCounter(accepts, "TestInstallCalls");
    TrapRegistrationRecord record{};
    EXPECT_EQ(hook.Install(record), c.installs);
    // Where no installation is expected, the accepting library must not have been called at all.
    EXPECT_EQ(LibraryCounter(accepts, "TestInstallCalls") - before, c.installs ? 1 : 0);
  }
}

TEST(TrapHookTest, HandsOverTheOptionAndInformationTextsAndRemoves) {
  const std::string accepts = kTestDir + "/trap_accepts";
  // Just the directory of this path matters, because the hook replaces the file name with the
  // library's; no such program file has to exist.
  TestLoader loader(accepts + "/morvalen", "");
  TrapHook hook(loader, "Morvalen 2.9");
  hook.Load();
  const int removes = LibraryCounter(accepts, "TestUninstallCalls");
  for (int i = 0; i < 3; ++i) {
    TrapRegistrationRecord record{};
    ASSERT_TRUE(hook.Install(record));
    EXPECT_NE(record.handler, nullptr);
    void* module = dlopen((accepts + "/libexceptq.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char* (*)()>(dlsym(module, "TestLastOptions"))(), "I");
    EXPECT_STREQ(reinterpret_cast<const char* (*)()>(dlsym(module, "TestLastInfo"))(),
                 "Morvalen 2.9");
    dlclose(module);
    hook.Remove(record);
    EXPECT_EQ(record.handler, nullptr);
  }
  EXPECT_EQ(LibraryCounter(accepts, "TestUninstallCalls") - removes, 3);
}

TEST(TrapHookTest, AFirstRefusalEndsEveryLaterInstallation) {
  const std::string refuses = kTestDir + "/trap_refuses";
  TestLoader loader(refuses + "/morvalen", "");
  TrapHook hook(loader, "Morvalen 2.9");
  hook.Load();
  // The library has its entry, so the hook counts as available until the first answer comes back.
  ASSERT_TRUE(hook.available());
  const int before = LibraryCounter(refuses, "TestInstallCalls");
  TrapRegistrationRecord record{};
  EXPECT_FALSE(hook.Install(record));
  EXPECT_FALSE(hook.available());
  EXPECT_FALSE(hook.Install(record));
  EXPECT_FALSE(hook.Install(record));
  hook.Remove(record);  // no removal entry: nothing happens
  // Three attempts reach the library once: after the answer 7 the hook stops before calling it.
  EXPECT_EQ(LibraryCounter(refuses, "TestInstallCalls") - before, 1);
}

TEST(TrapHookTest, InformationTextIsCutTo80Characters) {
  const std::string accepts = kTestDir + "/trap_accepts";
  TestLoader loader(accepts + "/morvalen", "");
  TrapHook hook(loader, std::string(100, 'x'));
  hook.Load();
  TrapRegistrationRecord record{};
  ASSERT_TRUE(hook.Install(record));
  void* module = dlopen((accepts + "/libexceptq.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_EQ(std::string(reinterpret_cast<const char* (*)()>(dlsym(module, "TestLastInfo"))()),
            std::string(80, 'x'));
  dlclose(module);
  hook.Remove(record);
}

// The project's own library, in child processes that fault on purpose.
class TrapLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death test's child runs the test again from the start: it finds the parent's directory
    // in the environment instead of making one of its own.
    if (const char* inherited = getenv(kDirVariable)) {
      dir_ = inherited;
      return;
    }
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/morvalen-trap-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Marks the process that made the directory. A child leaves it false, so its TearDown cannot
    // delete the report before the parent has read it.
    owner_ = true;
    // Must be set before a death test starts its child, which inherits the environment.
    setenv(kDirVariable, pattern, 1);
  }
  void TearDown() override {
    if (!owner_) return;
    // Otherwise the next test in this process would take the removed directory for an inherited
    // one.
    unsetenv(kDirVariable);
    std::filesystem::remove_all(dir_);
  }

  // Gives an empty text when there is no report file, so the searches in the test then fail and
  // print it.
  std::string Report() const {
    std::ifstream file(dir_ + "/Morvalen.trp");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // In the child: registers (or not) this thread with the real library, then faults.
  static void FaultIn(const std::string& dir, bool with_library, bool remove_first) {
    // The tests look for Morvalen.trp in this directory, so the child makes it the current one
    // before it faults.
    if (chdir(dir.c_str()) != 0) _exit(10);
    // Linux keeps at most 15 characters of a thread name; these 14 reach the report whole.
    prctl(PR_SET_NAME, "Morvalen crash", 0, 0, 0);
    // Without the library both paths are empty, so the search finds nothing and Install has to
    // answer false.
    TestLoader loader(with_library ? std::string(MORVALEN_EXCEPTQ_DIR) + "/morvalen" : "", "");
    // Allocated and not deleted, so the hook is still there when the fault comes.
    auto* hook = new TrapHook(loader, "Morvalen 2.9");
    hook->Load();
    // Static storage gives the zeroed record that Install asks for and keeps it alive through the
    // fault.
    static TrapRegistrationRecord record{};
    if (hook->Install(record) != with_library) _exit(11);
    if (remove_first) hook->Remove(record);
    // Address 16 lies in the lowest page, which is normally unmapped, and shows up in the report
    // as 0x0000000000000010.
    volatile std::uintptr_t bad_address = 16;  // read at run time: no compile-time warning
    *reinterpret_cast<volatile int*>(bad_address) = 1;
  }

  static constexpr const char* kDirVariable = "MORVALEN_TRAP_TEST_CHILD_DIR";
  std::string dir_;
  bool owner_ = false;
};

TEST_F(TrapLibraryTest, AFaultInARegisteredThreadWritesAReportAndStillKills) {
  // Death by SIGSEGV shows that the library passes the fault on after writing its report instead
  // of swallowing it.
  EXPECT_EXIT(FaultIn(dir_, true, false), ::testing::KilledBySignal(SIGSEGV), "");
  const std::string report = Report();
  EXPECT_NE(report.find("Morvalen 2.9 trap report"), std::string::npos) << report;
  EXPECT_NE(report.find("Thread: Morvalen crash (id "), std::string::npos) << report;
  // Signal 11 is SIGSEGV on Linux.
  EXPECT_NE(report.find("Signal: 11 (SIGSEGV)"), std::string::npos) << report;
  EXPECT_NE(report.find("Fault address: 0x0000000000000010"), std::string::npos) << report;
  EXPECT_NE(report.find("Backtrace:\n"), std::string::npos) << report;
}

// The process dies of the fault as it would have without the library: by SIGSEGV, or, in a
// sanitizer build, through the sanitizer's own report of it.
bool DiedOfTheFault(int status) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
         (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

TEST_F(TrapLibraryTest, WithoutTheLibraryOrAfterRemovalNothingIsWritten) {
  EXPECT_EXIT(FaultIn(dir_, false, false), DiedOfTheFault, "");
  // Here the library is loaded and the registration succeeds first, so a missing report is due to
  // the removal.
  EXPECT_EXIT(FaultIn(dir_, true, true), DiedOfTheFault, "");
  // Checked after both children have died, since they share the directory and neither may leave a
  // file.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Morvalen.trp"));
}

}  // namespace
}  // namespace morvalen
