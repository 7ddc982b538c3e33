/*
 * Maps a client's event name to a host semaphore name and posts that event, answering whether the
 * post succeeded.
 */
#include "fscmd/event_signal.h"

#include "fscmd/path_resolution.h"
#include "platform/named_event.h"
#include "session/reply.h"

namespace morvalen {
namespace {

// Far beyond any valid name; only keeps a huge argument from being copied.
constexpr std::size_t kLongestEventName = 4096;

}  // namespace

std::string EventSemaphoreName(std::string_view name) {
  // Measured on the raw argument, so leading separators count towards the limit.
  if (name.size() > kLongestEventName) return {};
  while (!name.empty() && IsPathSeparator(name.front())) name.remove_prefix(1);
  if (name.empty()) return {};
  std::string mapped = "/";
  for (char c : name) mapped += IsPathSeparator(c) ? '.' : c;
  return mapped;
}

bool SignalEvent(std::string_view name) {
  const std::string mapped = EventSemaphoreName(name);
  // An empty mapping means the name was refused, and no post is attempted.
  return !mapped.empty() && platform::PostNamedEvent(mapped) == 0;
}

void SignalEventCommand(Session& session, std::string_view argument) {
  Reply(session, SignalEvent(argument) ? "+" : "-");
}

}  // namespace morvalen
