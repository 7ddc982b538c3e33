// libexceptq.so: the project's trap reporter.
//
// Design: the first InstallExceptq installs one process-wide handler for SIGSEGV, SIGBUS, SIGILL
// and SIGFPE (dispositions are per process); every installation registers the calling thread
// (a thread-local chain of registration records) and gives it an alternate signal stack when it
// has none, so that a stack overflow can still be reported. A fault in a registered thread appends
// a report to Morvalen.trp in the current directory: the program text, the thread's name and id,
// the signal, the fault address and a backtrace. Then the default action is restored and the
// signal raised again, so the process dies as it would have. A fault in an unregistered thread
// only takes the default action. The handler uses async-signal-safe calls only (backtrace() is
// called once at installation so that it loads what it needs outside the handler). The one mutex
// guards the first installation only.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "diag/exceptq_abi.h"

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kAlternateStackSize = 64 * 1024;

std::mutex install_mutex;
bool handlers_installed = false;  // guarded by install_mutex
char program_text[81];            // written once before the handlers exist

// Initial-exec: the two words live in the static TLS block that every thread gets at creation
// (glibc keeps room there for libraries loaded later), not in dynamic TLS allocated on a thread's
// first access. With dynamic TLS, ThreadSanitizer's runtime now and then failed at a thread's end
// (asking for terabytes of its own memory) in tests that start and end hundreds of threads.
#define MORVALEN_STATIC_TLS __attribute__((tls_model("initial-exec")))
thread_local TrapRegistrationRecord* chain MORVALEN_STATIC_TLS = nullptr;
thread_local void* alternate_stack MORVALEN_STATIC_TLS = nullptr;  // given by this library, if any

// Builds a report line by line in a fixed buffer: no allocation in a signal handler.
class ReportBuffer {
 public:
  void Text(const char* text) {
    while (*text != '\0' && used_ < sizeof buffer_) buffer_[used_++] = *text++;
  }
  void Decimal(unsigned long value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0 && used_ < sizeof buffer_) buffer_[used_++] = digits[--n];
  }
  void Hex(unsigned long value) {
    Text("0x");
    for (int shift = static_cast<int>(sizeof value * 8) - 4; shift >= 0; shift -= 4) {
      if (used_ < sizeof buffer_) buffer_[used_++] = "0123456789abcdef"[(value >> shift) & 0xf];
    }
  }
  void WriteTo(int fd) {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = write(fd, buffer_ + done, used_ - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  char buffer_[1024];
  std::size_t used_ = 0;
};

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    default:
      return "signal";
  }
}

bool ThreadIsRegistered() {
  for (TrapRegistrationRecord* r = chain; r != nullptr; r = r->previous) {
    if (__atomic_load_n(&r->handler, __ATOMIC_ACQUIRE) != nullptr) return true;
  }
  return false;
}

void WriteReport(int signal_number, const siginfo_t* info) {
  const int fd =
      open(morvalen::kTrapReportFileName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char thread_name[17] = {};
  prctl(PR_GET_NAME, thread_name, 0, 0, 0);
  ReportBuffer report;
  report.Text("------------------------------------------------------------\n");
  report.Text(program_text);
  report.Text(" trap report\nProcess: ");
  report.Decimal(static_cast<unsigned long>(getpid()));
  report.Text("\nThread: ");
  report.Text(thread_name);
  report.Text(" (id ");
  report.Decimal(static_cast<unsigned long>(gettid()));
  report.Text(")\nSignal: ");
  report.Decimal(static_cast<unsigned long>(signal_number));
  report.Text(" (");
  report.Text(SignalName(signal_number));
  report.Text(")\nFault address: ");
  report.Hex(reinterpret_cast<unsigned long>(info->si_addr));
  report.Text("\nBacktrace:\n");
  report.WriteTo(fd);
  void* frames[64];
  const int depth = backtrace(frames, 64);
  backtrace_symbols_fd(frames, depth, fd);
  close(fd);
}

void OnFault(int signal_number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (ThreadIsRegistered()) WriteReport(signal_number, info);
  // Die as the process would have without us: the default action, then the signal again. It is
  // blocked until this handler returns; a fault also recurs when the instruction is retried.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

void InstallHandlersOnce(const char* info) {
  std::lock_guard<std::mutex> lock(install_mutex);
  if (handlers_installed) return;
  handlers_installed = true;
  std::strncpy(program_text, info != nullptr ? info : "", sizeof program_text - 1);
  void* warm_up[2];
  backtrace(warm_up, 2);
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kFaultSignals) sigaction(signal_number, &action, nullptr);
}

void GiveAlternateStack() {
  stack_t current{};
  if (alternate_stack != nullptr || sigaltstack(nullptr, &current) != 0) return;
  if ((current.ss_flags & SS_DISABLE) == 0) return;  // the thread has one already: keep it
  const std::size_t size = std::max<std::size_t>(kAlternateStackSize, SIGSTKSZ);
  void* memory = std::malloc(size);
  if (memory == nullptr) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  if (sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  alternate_stack = memory;
}

void TakeBackAlternateStack() {
  if (alternate_stack == nullptr) return;
  stack_t stack{};
  stack.ss_flags = SS_DISABLE;
  if (sigaltstack(&stack, nullptr) != 0) return;
  std::free(alternate_stack);
  alternate_stack = nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t InstallExceptq(
    TrapRegistrationRecord* record, const char* /*options*/, const char* info) {
  if (record == nullptr) return 87;  // invalid parameter
  InstallHandlersOnce(info);
  GiveAlternateStack();
  record->previous = chain;
  __atomic_store_n(&record->handler, reinterpret_cast<void*>(&OnFault), __ATOMIC_RELEASE);
  chain = record;
  return 0;
}

extern "C" __attribute__((visibility("default"))) void UninstallExceptq(
    TrapRegistrationRecord* record) {
  if (record == nullptr) return;
  __atomic_store_n(&record->handler, nullptr, __ATOMIC_RELEASE);
  // Unlink it when it is in the calling thread's chain; another thread's record only stops
  // counting (its handler is cleared above).
  for (TrapRegistrationRecord** link = &chain; *link != nullptr; link = &(*link)->previous) {
    if (*link == record) {
      *link = record->previous;
      break;
    }
  }
  if (chain == nullptr) TakeBackAlternateStack();
}
