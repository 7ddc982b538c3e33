#include "platform/named_event.h"

#include <fcntl.h>
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <mutex>

namespace morvalen::platform {
namespace {

// glibc keeps one table of the named semaphores a process has open, under a lock of its own that
// ThreadSanitizer cannot see; opening and closing under this mutex as well keeps its view exact.
// Events are rare, so the extra lock costs nothing that matters.
std::mutex open_close_mutex;

sem_t* OpenNamed(const std::string& name, int flags) {
  const std::lock_guard<std::mutex> lock(open_close_mutex);
  return (flags & O_CREAT) != 0 ? ::sem_open(name.c_str(), flags, 0666, 0)
                                 : ::sem_open(name.c_str(), flags);
}

class OpenSemaphore {
 public:
  explicit OpenSemaphore(sem_t* semaphore) : semaphore_(semaphore) {}
  OpenSemaphore(const OpenSemaphore&) = delete;
  OpenSemaphore& operator=(const OpenSemaphore&) = delete;
  ~OpenSemaphore() {
    if (semaphore_ == SEM_FAILED) return;
    const std::lock_guard<std::mutex> lock(open_close_mutex);
    ::sem_close(semaphore_);
  }
  sem_t* get() const { return semaphore_; }

 private:
  sem_t* semaphore_;
};

}  // namespace

int PostNamedEvent(const std::string& name) {
  // Without O_CREAT: an event that nobody created is an error, not a new semaphore.
  OpenSemaphore semaphore(OpenNamed(name, 0));
  if (semaphore.get() == SEM_FAILED) return errno;
  int value = 0;
  if (::sem_getvalue(semaphore.get(), &value) == 0 && value > 0) return 0;
  ::sem_post(semaphore.get());
  return 0;
}

EventWaitResult WaitForNamedEvent(const std::string& name,
                                  std::optional<std::chrono::milliseconds> timeout, int& error) {
  error = 0;
  OpenSemaphore semaphore(OpenNamed(name, O_CREAT));
  if (semaphore.get() == SEM_FAILED) {
    error = errno;
    return EventWaitResult::kFailed;
  }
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
  for (;;) {
    const int r = timeout ? ::sem_clockwait(semaphore.get(), CLOCK_MONOTONIC, &deadline)
                          : ::sem_wait(semaphore.get());
    if (r == 0) return EventWaitResult::kPosted;
    if (errno == EINTR) continue;
    if (errno == ETIMEDOUT) return EventWaitResult::kTimedOut;
    error = errno;
    return EventWaitResult::kFailed;
  }
}

}  // namespace morvalen::platform
