/*
 * Runs the gate under real threads: one case counts how many holders overlap, the other queues
 * callers one at a time so that their arrival order is known before the held place is given back.
 */
#include "session/counting_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace morvalen {
namespace {

TEST(CountingGateTest, NeverMoreThanTheLimitInsideAndEveryoneGetsThrough) {
  // The gate raises a limit of 0 to 1, so the check below compares with at least 1.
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
          // Raises `most` to `now`; a failed exchange reloads `seen`, so the loop ends once
          // another thread has stored as much.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          // Comes before the pass gives its place back, so `inside` never counts more than the
          // real holders.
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

TEST(CountingGateTest, FirstRankGoesAheadAndAWaiterCanGiveUp) {
  using namespace std::chrono_literals;
  CountingGate gate(1);
  const auto never = [] { return false; };
  // Waits (bounded) until `n` callers are queued.
  const auto queued = [&gate](std::size_t n) {
    for (int i = 0; i < 5000 && gate.Waiting() != n; ++i) std::this_thread::sleep_for(1ms);
    return gate.Waiting() == n;
  };
  ASSERT_TRUE(gate.Enter(CountingGate::Rank::kNormal, 1ms, never));  // the gate is full now
  std::atomic<bool> give_up{false};
  std::atomic<int> order{0};
  std::atomic<int> normal_at{0};
  std::atomic<int> first_at{0};
  std::atomic<bool> gave_up{false};
  std::thread quitter([&] {
    gave_up = !gate.Enter(CountingGate::Rank::kNormal, 1ms, [&] { return give_up.load(); });
  });
  // Each thread must be queued before the next starts, or the scheduler would decide the arrival
  // order.
  ASSERT_TRUE(queued(1));
  std::thread normal([&] {
    if (gate.Enter(CountingGate::Rank::kNormal, 1ms, never)) {
      normal_at = ++order;
      gate.Leave();
    }
  });
  ASSERT_TRUE(queued(2));
  std::thread first([&] {  // last of all, but of the first rank
    if (gate.Enter(CountingGate::Rank::kFirst, 1ms, never)) {
      first_at = ++order;
      gate.Leave();
    }
  });
  ASSERT_TRUE(queued(3));
  give_up = true;  // the quitter leaves the queue within its slice
  quitter.join();
  EXPECT_TRUE(gave_up);
  EXPECT_EQ(gate.Waiting(), 2u);
  // Tickets sort by rank, then arrival, so the late kFirst caller goes ahead; with a limit of 1,
  // `normal` enters only after `first` has taken its number and left.
  gate.Leave();
  normal.join();
  first.join();
  EXPECT_EQ(first_at, 1);
  EXPECT_EQ(normal_at, 2);
}

}  // namespace
}  // namespace morvalen
