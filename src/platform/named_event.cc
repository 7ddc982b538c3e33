#include "platform/named_event.h"

#include <fcntl.h>
#include <semaphore.h>
#include <time.h>

#include <cerrno>

namespace morvalen::platform {
namespace {

class OpenSemaphore {
 public:
  explicit OpenSemaphore(sem_t* semaphore) : semaphore_(semaphore) {}
  OpenSemaphore(const OpenSemaphore&) = delete;
  OpenSemaphore& operator=(const OpenSemaphore&) = delete;
  ~OpenSemaphore() {
    if (semaphore_ != SEM_FAILED) ::sem_close(semaphore_);
  }
  sem_t* get() const { return semaphore_; }

 private:
  sem_t* semaphore_;
};

}  // namespace

int PostNamedEvent(const std::string& name) {
  // Without O_CREAT: an event that nobody created is an error, not a new semaphore.
  OpenSemaphore semaphore(::sem_open(name.c_str(), 0));
  if (semaphore.get() == SEM_FAILED) return errno;
  int value = 0;
  if (::sem_getvalue(semaphore.get(), &value) == 0 && value > 0) return 0;
  ::sem_post(semaphore.get());
  return 0;
}

EventWaitResult WaitForNamedEvent(const std::string& name,
                                  std::optional<std::chrono::milliseconds> timeout, int& error) {
  error = 0;
  OpenSemaphore semaphore(::sem_open(name.c_str(), O_CREAT, 0666, 0));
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
