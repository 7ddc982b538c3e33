// Thread start, identity, names and ending; ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvalen::platform {

/// Entry of a thread started with StartDetachedThread.
using ThreadEntry = void (*)(void* argument);

/// The kernel keeps this many bytes of a thread name.
inline constexpr std::size_t kThreadNameLimit = 15;

/// Starts a detached thread that runs entry(argument) on a stack of `stack_size` bytes. Returns 0,
/// or the errno value of the failure (then nothing was started and `argument` is untouched).
int StartDetachedThread(ThreadEntry entry, void* argument, std::size_t stack_size);

/// The calling thread's kernel thread id (gettid). Never 0; unique among live threads.
std::uint32_t CurrentThreadId();

/// Names the calling thread with the first 15 bytes of `name` (what ps and trap reports show).
void NameCurrentThread(std::string_view name);

/// The calling thread's name as the kernel keeps it.
std::string CurrentThreadName();

/// Ends the calling thread (pthread_exit: the stack is unwound, destructors run). Does not return.
[[noreturn]] void ExitCurrentThread();

/// Ends the whole process at once with `status` (_exit: no exit handlers, no flushing), from
/// whichever thread.
[[noreturn]] void ExitProcess(int status);

}  // namespace morvalen::platform
