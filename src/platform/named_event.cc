#include "platform/named_event.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <semaphore.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>

#include "support/mutex.h"

namespace morvalen::platform {
namespace {

// Named semaphores are files in /dev/shm that any local user may create, so the server and
// morvalen-event never hand one to glibc's sem_post or sem_wait: glibc maps a file of any size and
// its first access beyond the end of a short (or later truncated) file is a SIGBUS that ends the
// process. The file is opened and checked here, and the semaphore's word is worked on directly,
// in the layout glibc gives it on 64-bit targets: one 64-bit word at offset 0, the value in its
// low half (the futex word), the number of waiters in its high half, then the `private` flag
// (0 for named semaphores: futexes shared between processes).
static_assert(sizeof(void*) == 8 && std::endian::native == std::endian::little,
              "named events assume glibc's 64-bit semaphore layout");
constexpr std::uint64_t kOneWaiter = std::uint64_t{1} << 32;
constexpr std::uint64_t kValueMask = 0xFFFFFFFFu;

constexpr char kSemaphoreDirectory[] = "/dev/shm/sem.";

// glibc's rules for a name: "/" and at most 251 further bytes, none of them "/" (or NUL).
bool ValidName(const std::string& name) {
  return name.size() >= 2 && name[0] == '/' && name.find('/', 1) == std::string::npos &&
         name.find('\0') == std::string::npos;
}

long Futex(void* word, int op, std::uint32_t value, const timespec* timeout, void* word2,
           std::uint32_t value3) {
  return ::syscall(SYS_futex, word, op, value, timeout, word2, value3);
}

// --- A guarded region for the wait: a SIGBUS inside the mapping ends the wait, not the process.
// The post needs none: it leaves every access of the mapping to the kernel (see Post).

struct Guard {
  sigjmp_buf jump;
  const char* begin;
  const char* end;
};
// Static TLS: read in the signal handler, where a first access to dynamic TLS could allocate.
thread_local Guard* active_guard __attribute__((tls_model("initial-exec"))) = nullptr;
struct sigaction previous_bus_action {};
std::once_flag install_once;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  Guard* guard = active_guard;
  const char* address = static_cast<const char*>(info->si_addr);
  if (guard != nullptr && address >= guard->begin && address < guard->end) {
    active_guard = nullptr;
    siglongjmp(guard->jump, 1);
  }
  // Not a fault of a guarded wait: whatever handled SIGBUS before handles it (the trap
  // library's report, or the default action when the faulting access runs again).
  if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0) {
    previous_bus_action.sa_sigaction(signal_number, info, context);
  } else if (previous_bus_action.sa_handler != SIG_DFL &&
             previous_bus_action.sa_handler != SIG_IGN) {
    previous_bus_action.sa_handler(signal_number);
  } else {
    ::signal(SIGBUS, SIG_DFL);
  }
}

void InstallBusHandler() {
  std::call_once(install_once, [] {
    struct sigaction action {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous_bus_action);
  });
}

// The event's file, checked and mapped; unmapped and closed on destruction.
class MappedEvent {
 public:
  MappedEvent() = default;
  MappedEvent(const MappedEvent&) = delete;
  MappedEvent& operator=(const MappedEvent&) = delete;
  ~MappedEvent() {
    if (mapping_ != MAP_FAILED) ::munmap(mapping_, sizeof(sem_t));
    if (fd_ >= 0) ::close(fd_);
  }

  int Open(const std::string& name) {
    if (name.size() > 252) return ENAMETOOLONG;
    if (!ValidName(name)) return EINVAL;
    const std::string path = kSemaphoreDirectory + name.substr(1);
    // O_NOFOLLOW: a link planted in /dev/shm must not lead elsewhere. O_NONBLOCK: a FIFO there
    // must not hold the open.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return errno == ELOOP || errno == EISDIR ? EINVAL : errno;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(sizeof(sem_t))) return EINVAL;
    mapping_ = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapping_ == MAP_FAILED) return errno;
    return 0;
  }

  std::uint32_t* value_word() const { return static_cast<std::uint32_t*>(mapping_); }
  std::uint64_t* data_word() const { return static_cast<std::uint64_t*>(mapping_); }
  const char* begin() const { return static_cast<const char*>(mapping_); }

 private:
  int fd_ = -1;
  void* mapping_ = MAP_FAILED;
};

// Sets the value to 1 (posted; an event that is posted stays so, without piling up counts) and
// wakes one waiter, in one system call: the kernel does the store and reports a fault as EFAULT,
// so a file that shrinks under the mapping cannot bring the process down.
int Post(const MappedEvent& event) {
  const std::uint32_t set_to_one = FUTEX_OP(FUTEX_OP_SET, 1, FUTEX_OP_CMP_EQ, 0);
  if (Futex(event.value_word(), FUTEX_WAKE_OP, 1, nullptr, event.value_word(), set_to_one) < 0) {
    return errno;
  }
  return 0;
}

// glibc's wait, on the checked mapping: take a post when there is one; otherwise count as a
// waiter (so that posters wake us) and sleep on the value word until a post or the deadline.
// Runs inside the guarded region: holds nothing that a jump out of it would leak.
EventWaitResult WaitMapped(const MappedEvent& event, const timespec* deadline, int& error) {
  std::atomic_ref<std::uint64_t> data(*event.data_word());
  std::uint64_t d = data.load(std::memory_order_relaxed);
  while ((d & kValueMask) != 0) {
    if (data.compare_exchange_weak(d, d - 1, std::memory_order_acquire)) {
      return EventWaitResult::kPosted;
    }
  }
  d = data.fetch_add(kOneWaiter, std::memory_order_relaxed) + kOneWaiter;
  EventWaitResult result = EventWaitResult::kFailed;
  for (;;) {
    if ((d & kValueMask) != 0) {
      if (data.compare_exchange_weak(d, d - 1 - kOneWaiter, std::memory_order_acquire)) {
        return EventWaitResult::kPosted;
      }
      continue;
    }
    const int op = FUTEX_WAIT_BITSET;  // absolute CLOCK_MONOTONIC deadline
    const long r = Futex(event.value_word(), op, 0, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    if (r < 0 && errno == ETIMEDOUT) {
      result = EventWaitResult::kTimedOut;
      break;
    }
    if (r < 0 && errno != EINTR && errno != EAGAIN) {
      error = errno;
      break;
    }
    d = data.load(std::memory_order_relaxed);
  }
  data.fetch_sub(kOneWaiter, std::memory_order_relaxed);
  return result;
}

EventWaitResult GuardedWait(const MappedEvent& event, const timespec* deadline, int& error) {
  InstallBusHandler();
  Guard guard;
  guard.begin = event.begin();
  guard.end = event.begin() + sizeof(sem_t);
  if (sigsetjmp(guard.jump, 1) != 0) {
    error = EFAULT;  // the file shrank under the mapping
    return EventWaitResult::kFailed;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  active_guard = &guard;
  const EventWaitResult result = WaitMapped(event, deadline, error);
  active_guard = nullptr;
  return result;
}

// Creates the event unposted with glibc (which makes the file complete before it gets its name)
// unless it exists already.
int CreateEvent(const std::string& name) {
  // glibc keeps a table of open named semaphores under a lock that ThreadSanitizer cannot see;
  // this mutex makes the ordering visible to it.
  static Mutex open_close_mutex;
  const MutexLock lock(open_close_mutex);
  sem_t* created = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0666, 0);
  if (created == SEM_FAILED) return errno == EEXIST ? 0 : errno;
  ::sem_close(created);
  return 0;
}

}  // namespace

int PostNamedEvent(const std::string& name) {
  // Never created here: an event that nobody created is an error, not a new semaphore.
  MappedEvent event;
  if (const int e = event.Open(name); e != 0) return e;
  return Post(event);
}

EventWaitResult WaitForNamedEvent(const std::string& name,
                                  std::optional<std::chrono::milliseconds> timeout, int& error) {
  error = 0;
  timespec deadline{};
  if (timeout) {
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long ms = timeout->count() < 0 ? 0 : timeout->count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000;
    }
  }
  MappedEvent event;
  int e = event.Open(name);
  if (e == ENOENT) {
    e = CreateEvent(name);
    if (e == 0) e = event.Open(name);
  }
  if (e != 0) {
    error = e;
    return EventWaitResult::kFailed;
  }
  return GuardedWait(event, timeout ? &deadline : nullptr, error);
}

}  // namespace morvalen::platform
