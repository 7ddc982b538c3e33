/*
 * Starts detached pthreads and gives the calling thread its id, name and exit. StartDetachedThread
 * hands entry and argument to RunThread in a ThreadStart. Setup failures come back as pthread
 * error numbers, 0 meaning started.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace morvalen::platform {
namespace {

struct ThreadStart {
  ThreadEntry entry;
  void* argument;
};

void* RunThread(void* start_pointer) {
  const ThreadStart start = *static_cast<ThreadStart*>(start_pointer);
  delete static_cast<ThreadStart*>(start_pointer);
  start.entry(start.argument);
  return nullptr;
}

}  // namespace

int StartDetachedThread(ThreadEntry entry, void* argument, std::size_t stack_size) {
  pthread_attr_t attributes;
  int result = pthread_attr_init(&attributes);
  if (result != 0) return result;
  result = pthread_attr_setstacksize(&attributes, stack_size);
  if (result == 0) result = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (result == 0) {
    // On the heap because the new thread may read it after this function returns; RunThread frees
    // it, so only a failed create deletes it here.
    auto* start = new ThreadStart{entry, argument};
    pthread_t thread;
    result = pthread_create(&thread, &attributes, RunThread, start);
    if (result != 0) delete start;
  }
  pthread_attr_destroy(&attributes);
  return result;
}

std::uint32_t CurrentThreadId() {
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(gettid());
  return id;
}

void NameCurrentThread(std::string_view name) {
  char buffer[kThreadNameLimit + 1] = {};
  // Cuts longer names; the zeroed last byte stays as terminator.
  std::memcpy(buffer, name.data(), std::min(name.size(), kThreadNameLimit));
  prctl(PR_SET_NAME, buffer, 0, 0, 0);
}

std::string CurrentThreadName() {
  // PR_GET_NAME writes up to 16 bytes, so kThreadNameLimit must be at least 15.
  char buffer[kThreadNameLimit + 1] = {};
  prctl(PR_GET_NAME, buffer, 0, 0, 0);
  return buffer;
}

void ExitCurrentThread() { pthread_exit(nullptr); }

// Skips atexit handlers and stdio flushing.
void ExitProcess(int status) { _exit(status); }

}  // namespace morvalen::platform
