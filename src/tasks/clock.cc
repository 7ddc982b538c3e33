/*
 * Implements Clock over std::chrono::steady_clock and the semaphore's own timed wait.
 */
#include "tasks/clock.h"

#include <chrono>

namespace morvalen {
namespace {

class SteadyClock final : public Clock {
 public:
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool WaitTimed(Semaphore semaphore, std::int32_t limit_ms) override {
    return WaitOnSemaphoreTimed(semaphore, limit_ms);
  }
};

}  // namespace

Clock& SystemClock() {
  // Built on the first call; the language makes that construction safe when several tasks arrive
  // together.
  static SteadyClock clock;
  return clock;
}

}  // namespace morvalen
