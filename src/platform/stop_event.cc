/*
 * Wraps an eventfd as a flag that threads and signal handlers can set. Raising writes to the
 * counter, waiting polls it without consuming it, and Clear reads it back to zero. A handler
 * receives no pointer to an event, so RaiseOnStopSignals and RaiseOnHangup publish a descriptor in
 * a global atomic, which the shared handler picks by signal number.
 */
#include "platform/stop_event.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace morvalen::platform {
namespace {

std::atomic<int> stop_descriptor{-1};
std::atomic<int> hangup_descriptor{-1};

void RaiseFromSignal(int signal_number) {
  // The write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const std::uint64_t one = 1;
  const int fd = (signal_number == SIGHUP ? hangup_descriptor : stop_descriptor)
                     .load(std::memory_order_relaxed);
  if (fd >= 0) [[maybe_unused]]
    auto ignored = ::write(fd, &one, sizeof one);
  errno = saved;
}

}  // namespace

StopEvent::StopEvent() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopEvent::Raise() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto ignored = ::write(event_.get(), &one, sizeof one);
}

bool StopEvent::IsRaised() const { return WaitFor(0); }

void StopEvent::Clear() const {
  std::uint64_t count;
  // One read zeroes the counter, so several raises before it are cleared together.
  [[maybe_unused]] auto ignored = ::read(event_.get(), &count, sizeof count);  // non-blocking
}

bool StopEvent::WaitFor(int milliseconds) const {
  pollfd entry{event_.get(), POLLIN, 0};
  int n;
  do {
    n = ::poll(&entry, 1, milliseconds);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

void RaiseOnStopSignals(const StopEvent& event, bool interrupt) {
  // Stored before the handler is installed, so that the first signal already finds the descriptor
  // instead of -1.
  stop_descriptor.store(event.descriptor());
  struct sigaction action {};
  action.sa_handler = &RaiseFromSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  if (interrupt) ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace morvalen::platform

namespace morvalen::platform {

void RaiseOnHangup(const StopEvent& event) {
  hangup_descriptor.store(event.descriptor());
  struct sigaction action {};
  action.sa_handler = &RaiseFromSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace morvalen::platform
