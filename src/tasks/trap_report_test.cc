// A task that faults on purpose, with the project's trap library on the library path (the test's
// environment sets LD_LIBRARY_PATH to the directory that holds libexceptq.so).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tasks/semaphore.h"
#include "tasks/task_control.h"

namespace morvalen {
namespace {

constexpr const char* kDirVariable = "MORVALEN_TRAP_TEST_CHILD_DIR";

void Crash() {
  volatile std::uintptr_t bad_address = 8;  // read at run time: no compile-time warning
  // The fault is the point: NOLINTNEXTLINE(performance-no-int-to-ptr)
  *reinterpret_cast<volatile int*>(bad_address) = 1;
}

void Idle() { SleepFor(100); }

// In the child: a few tasks run, and one of them faults.
void RunTasksAndCrashOne(const std::string& dir) {
  if (chdir(dir.c_str()) != 0) _exit(10);
  if (!StartTask(Idle, kTaskPriority, "Morvalen timeout")) _exit(11);
  if (!StartTask(Crash, kTaskPriority, "Morvalen session")) _exit(12);
  SleepFor(10000);
  _exit(13);  // the fault did not end the process
}

TEST(TrapReportTest, AFaultingTaskLeavesAReportWithItsThreadName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string dir;
  bool owner = false;
  if (const char* inherited = getenv(kDirVariable)) {
    dir = inherited;  // the death test's child
  } else {
    char pattern[] = "/tmp/morvalen-trap-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    owner = true;
    setenv(kDirVariable, pattern, 1);
  }
  EXPECT_EXIT(RunTasksAndCrashOne(dir), ::testing::KilledBySignal(SIGSEGV), "");
  if (!owner) return;
  unsetenv(kDirVariable);
  std::ifstream file(dir + "/Morvalen.trp");
  std::stringstream report;
  report << file.rdbuf();
  std::filesystem::remove_all(dir);
  EXPECT_NE(report.str().find("Morvalen 2.9 trap report"), std::string::npos) << report.str();
  EXPECT_NE(report.str().find("Thread: Morvalen sessio (id "), std::string::npos) << report.str();
  EXPECT_NE(report.str().find("Signal: 11 (SIGSEGV)"), std::string::npos) << report.str();
  EXPECT_NE(report.str().find("Fault address: 0x0000000000000008"), std::string::npos)
      << report.str();
}

}  // namespace
}  // namespace morvalen
