#include "session/counting_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace morvalen {
namespace {

TEST(CountingGateTest, NeverMoreThanTheLimitInsideAndEveryoneGetsThrough) {
  for (const std::uint64_t limit : {0u, 1u, 2u, 3u}) {
    CountingGate gate(limit);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
          CountingGate::Pass pass(gate);
          const int now = ++inside;
          int seen = most;
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          --inside;
          ++passed;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(passed, 8 * 300);
    EXPECT_LE(most, static_cast<int>(std::max<std::uint64_t>(limit, 1))) << limit;
  }
}

}  // namespace
}  // namespace morvalen
