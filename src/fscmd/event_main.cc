// morvalen-event: waits until a client of the server posts a named event.
//
//   morvalen-event [--timeout SECONDS] NAME
//   morvalen-event --version
//
// Creates the event when it does not exist (mode 0666 less the umask) and waits for a post.
// Exit status: 0 posted, 1 timed out, 2 bad arguments, or the event could not be created or used
// (its file is not a regular file of a semaphore's size, or it shrank during the wait).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fscmd/event_signal.h"
#include "platform/named_event.h"

namespace {

constexpr char kUsage[] =
    "Usage: morvalen-event [--timeout SECONDS] NAME\n"
    "       morvalen-event --version | --help\n"
    "Waits until a client posts the event NAME (\\SEM32\\APP or /SEM32.APP), creating it when\n"
    "it does not exist. Exit status: 0 posted, 1 timed out, 2 error.\n";

// Whole seconds, at most ten years.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  constexpr long long kMaxSeconds = 10LL * 366 * 24 * 3600;
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds > kMaxSeconds) return std::nullopt;
  return std::chrono::seconds(seconds);
}

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "morvalen-event: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string_view> name;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::puts("morvalen-event " MORVALEN_VERSION);
      return 0;
    }
    if (arg == "--timeout" || arg.starts_with("--timeout=")) {
      std::string_view value;
      if (arg == "--timeout") {
        if (++i == argc) return Usage("--timeout needs a number of seconds");
        value = argv[i];
      } else {
        value = arg.substr(std::strlen("--timeout="));
      }
      timeout = ParseSeconds(value);
      if (!timeout) return Usage("bad number of seconds");
    } else if (arg.starts_with("--") && arg.size() > 2) {
      return Usage("unknown option");
    } else if (name) {
      return Usage("only one NAME may be given");
    } else {
      name = arg;
    }
  }
  if (!name) return Usage("NAME is missing");
  const std::string mapped = morvalen::EventSemaphoreName(*name);
  if (mapped.empty()) return Usage("bad NAME");

  int error = 0;
  switch (morvalen::platform::WaitForNamedEvent(mapped, timeout, error)) {
    case morvalen::platform::EventWaitResult::kPosted:
      return 0;
    case morvalen::platform::EventWaitResult::kTimedOut:
      return 1;
    case morvalen::platform::EventWaitResult::kFailed:
      break;
  }
  const char* reason = std::strerror(error);
  if (error == EINVAL) reason = "its file is not a regular file of a semaphore's size";
  if (error == EFAULT) reason = "its file shrank while it was waited on";
  std::fprintf(stderr, "morvalen-event: %s: %s\n", mapped.c_str(), reason);
  return 2;
}
