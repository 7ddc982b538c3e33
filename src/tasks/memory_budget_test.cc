#include "tasks/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace morvalen {
namespace {

using namespace std::chrono_literals;
using Kind = MemoryBudget::Kind;

// Waits (bounded: 10 s) until `done` holds.
template <typename Predicate>
bool Eventually(Predicate done) {
  for (int i = 0; i < 10000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(MemoryBudgetTest, ReservationsGiveTheirBytesBackOnEveryPath) {
  MemoryBudget budget(1000);
  {
    std::optional<MemoryReservation> a = budget.Reserve(600, Kind::Work, 0ms);
    ASSERT_TRUE(a);
    EXPECT_EQ(budget.available(), 400u);
    EXPECT_FALSE(budget.Reserve(401, Kind::Work, 0ms));  // no wait: refused at once
    a->ShrinkTo(100);
    EXPECT_EQ(a->bytes(), 100u);
    EXPECT_EQ(budget.available(), 900u);
    a->ShrinkTo(500);  // growing is not shrinking: nothing changes
    EXPECT_EQ(budget.available(), 900u);

    MemoryReservation moved = std::move(*a);
    EXPECT_EQ(a->bytes(), 0u);
    MemoryReservation target;
    target = budget.Reserve(300, Kind::Work, 0ms).value();
    target = std::move(moved);  // the 300 go back, the 100 move over
    EXPECT_EQ(budget.available(), 900u);
  }
  EXPECT_EQ(budget.available(), 1000u);
  // Work of more than the whole budget never fits, nor a line of more than half of it: refused
  // at once, not after the patience.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(budget.Reserve(1001, Kind::Work, 5s));
  EXPECT_FALSE(budget.Reserve(501, Kind::Line, 5s));
  EXPECT_FALSE(budget.AdmitLine(501, 1, {5s, 5s}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(MemoryBudgetTest, LinesHoldAtMostHalfOfTheBudget) {
  MemoryBudget budget(1000);
  std::optional<MemoryReservation> line = budget.Reserve(400, Kind::Line, 0ms);
  ASSERT_TRUE(line);
  EXPECT_EQ(budget.availableToLines(), 100u);
  EXPECT_FALSE(budget.Reserve(200, Kind::Line, 0ms));
  std::optional<MemoryReservation> work = budget.Reserve(550, Kind::Work, 0ms);
  ASSERT_TRUE(work);
  EXPECT_EQ(budget.availableToLines(), 50u);
  line->ShrinkTo(100);
  EXPECT_EQ(budget.available(), 350u);
  EXPECT_EQ(budget.availableToLines(), 350u);
  work.reset();
  EXPECT_EQ(budget.availableToLines(), 400u);
}

TEST(MemoryBudgetTest, SmallRequestsAndServersWithoutBudgetNeverWait) {
  MemoryBudget budget(kSmallRequest * 4);
  std::optional<MemoryReservation> all = budget.Reserve(budget.capacity(), Kind::Work, 0ms);
  ASSERT_TRUE(all);
  const std::optional<MemoryReservation> small = TakeMemory(&budget, kSmallRequest, Kind::Line);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->bytes(), 0u);
  const std::optional<MemoryReservation> unbounded =
      TakeMemory(nullptr, std::size_t{1} << 40, Kind::Work);
  ASSERT_TRUE(unbounded);
  EXPECT_EQ(unbounded->bytes(), 0u);
  EXPECT_FALSE(TakeMemory(&budget, budget.capacity() + 1, Kind::Work));  // at once
}

TEST(MemoryBudgetTest, AWaiterGetsTheBytesThatAreGivenBack) {
  MemoryBudget budget(1000);
  std::optional<MemoryReservation> held = budget.Reserve(900, Kind::Work, 0ms);
  auto waiter = std::async(std::launch::async,
                           [&] { return budget.Reserve(500, Kind::Line, 10s).has_value(); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  held->ShrinkTo(400);
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(budget.available(), 600u);  // the waiter's reservation ended with its lambda
  // Nobody gives anything back: the wait ends with the patience.
  held.reset();
  held = budget.Reserve(1000, Kind::Work, 0ms);
  ASSERT_TRUE(held);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(budget.Reserve(1, Kind::Work, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

// A waiter waits on while others keep giving memory back, and gives up when nobody has for its
// idle patience, or after its longest wait.
TEST(MemoryBudgetTest, AWaiterWaitsOnWhileMemoryKeepsBeingGivenBack) {
  MemoryBudget budget(1000);
  std::optional<MemoryReservation> lines = budget.Reserve(500, Kind::Line, 0ms);
  ASSERT_TRUE(lines);
  std::atomic<bool> churning{true};
  // Work that comes and goes, as the commands of other connections do: memory is given back
  // every 20 ms, though never enough for a line.
  std::thread churn([&] {
    while (churning) {
      std::optional<MemoryReservation> work = budget.Reserve(100, Kind::Work, 0ms);
      std::this_thread::sleep_for(20ms);
    }
  });
  // The idle patience is many churn periods long, so that a loaded machine's scheduling delays
  // do not look like a budget standing still.
  const MemoryBudget::Patience patience{500ms, 20s};
  auto waiter = std::async(std::launch::async, [&] {
    const auto start = std::chrono::steady_clock::now();
    const bool got = budget.Reserve(300, Kind::Line, patience).has_value();
    return std::make_pair(got, std::chrono::steady_clock::now() - start);
  });
  // Well past the idle patience, and still waiting.
  EXPECT_EQ(waiter.wait_for(2s), std::future_status::timeout);
  lines->ShrinkTo(100);
  const auto [got, waited] = waiter.get();
  EXPECT_TRUE(got);
  EXPECT_GE(waited, 1800ms);  // started a little after the 2 s above

  // The memory keeps moving, but the line's half stays full: the longest wait ends it.
  lines = budget.Reserve(400, Kind::Line, 0ms);
  ASSERT_TRUE(lines);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(budget.Reserve(300, Kind::Line, MemoryBudget::Patience{200ms, 800ms}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 800ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  churning = false;
  churn.join();

  // Nothing moves: the idle patience ends it long before the longest wait.
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(budget.Reserve(300, Kind::Line, MemoryBudget::Patience{200ms, 10s}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(MemoryBudgetTest, WorkComesBeforeLinesAndNobodyPassesTheOldestOfItsQueue) {
  MemoryBudget budget(1000);
  std::optional<MemoryReservation> held = budget.Reserve(1000, Kind::Work, 0ms);
  std::atomic<int> order{0};
  std::atomic<int> line_rank{0};
  std::atomic<int> work_rank{0};
  std::thread line([&] {
    const auto got = budget.Reserve(300, Kind::Line, 10s);
    line_rank = got ? ++order : -1;
  });
  ASSERT_TRUE(Eventually([&] { return budget.available() == 0; }));
  std::this_thread::sleep_for(20ms);  // the line waits first
  std::thread work([&] {
    const auto got = budget.Reserve(300, Kind::Work, 10s);
    work_rank = got ? ++order : -1;
  });
  std::this_thread::sleep_for(20ms);
  held->ShrinkTo(700);  // room for one of them: the work
  ASSERT_TRUE(Eventually([&] { return work_rank != 0; }));
  EXPECT_EQ(work_rank, 1);
  work.join();  // its reservation ends: now the line
  line.join();
  EXPECT_EQ(line_rank, 2);

  // A large line waits first; a small one behind it does not pass it, though it would fit,
  // until the large one gives up.
  ASSERT_EQ(budget.available(), 300u);
  auto large = std::async(std::launch::async,
                          [&] { return budget.Reserve(500, Kind::Line, 300ms).has_value(); });
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(budget.Reserve(50, Kind::Line, 5s));
  EXPECT_FALSE(large.get());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

// A load larger than the budget waits until nobody else holds anything, then runs alone with all
// of it; new requests wait behind it. What its caller holds itself does not count against it.
TEST(MemoryBudgetTest, ALoadLargerThanTheBudgetRunsAlone) {
  MemoryBudget budget(1000);
  std::optional<MemoryReservation> work = budget.Reserve(300, Kind::Work, 0ms);
  ASSERT_TRUE(work);
  auto load = std::async(std::launch::async, [&] {
    std::optional<MemoryReservation> got = budget.Reserve(5000, Kind::Load, 10s);
    const std::size_t bytes = got ? got->bytes() : 0;
    std::this_thread::sleep_for(100ms);  // runs alone a while
    return bytes;
  });
  ASSERT_TRUE(Eventually([&] { return load.wait_for(0ms) == std::future_status::timeout; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(load.wait_for(0ms), std::future_status::timeout);  // 300 bytes are held elsewhere
  // Work that comes after the load does not pass it, though it would fit.
  auto later = std::async(std::launch::async,
                          [&] { return budget.Reserve(100, Kind::Work, 10s).has_value(); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(later.wait_for(0ms), std::future_status::timeout);
  work.reset();
  EXPECT_EQ(load.get(), 1000u);  // all of it
  EXPECT_TRUE(later.get());
  EXPECT_EQ(budget.available(), 1000u);

  // The caller's own 400 bytes do not keep its load from running at once.
  std::optional<MemoryReservation> own = budget.Reserve(400, Kind::Work, 0ms);
  const std::optional<MemoryReservation> big = budget.Reserve(800, Kind::Load, {}, 400);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->bytes(), 600u);
  // A load that could fit is an ordinary request: without patience, refused when it does not.
  own.reset();
  EXPECT_FALSE(budget.Reserve(500, Kind::Load, 0ms));
}

// A line is let in with room for its longest form but takes bytes as they arrive; the growth of
// lines already let in is served before work and before new lines, and lines let in hold room
// for at most half of the budget.
TEST(MemoryBudgetTest, LinesGrowAsTheyArriveAndGrowthComesFirst) {
  MemoryBudget budget(1000);
  std::optional<MemoryReservation> line = budget.AdmitLine(400, 50, {});
  ASSERT_TRUE(line);
  EXPECT_EQ(budget.available(), 950u);
  EXPECT_EQ(budget.availableToLines(), 100u);
  EXPECT_FALSE(budget.AdmitLine(200, 10, {}));  // no room left for another long line
  // Room nobody has filled yet serves work meanwhile.
  std::optional<MemoryReservation> work = budget.Reserve(950, Kind::Work, 0ms);
  ASSERT_TRUE(work);
  std::atomic<int> order{0};
  std::atomic<int> growth_rank{0};
  std::atomic<int> work_rank{0};
  std::thread new_work([&] {
    const auto got = budget.Reserve(40, Kind::Work, 10s);
    work_rank = got ? ++order : -1;
  });
  std::this_thread::sleep_for(30ms);
  std::thread growth([&] {
    std::optional<MemoryReservation> more = budget.Reserve(40, Kind::Growth, 10s);
    growth_rank = more ? ++order : -1;
    if (more) line->Absorb(std::move(*more));
  });
  std::this_thread::sleep_for(30ms);
  work->ShrinkTo(910);  // room for one of them: the growth, though the work waited longer
  growth.join();
  EXPECT_EQ(growth_rank, 1);
  EXPECT_EQ(line->bytes(), 90u);
  EXPECT_EQ(line->room(), 400u);
  work.reset();
  new_work.join();
  EXPECT_EQ(work_rank, 2);
  // The finished line keeps its bytes and as much room; the rest goes back.
  line->ShrinkTo(90);
  EXPECT_EQ(line->room(), 90u);
  EXPECT_EQ(budget.availableToLines(), 410u);
  line.reset();
  EXPECT_EQ(budget.available(), 1000u);
  EXPECT_EQ(budget.availableToLines(), 500u);
}

TEST(MemoryBudgetTest, ConcurrentReservationsNeverOverdrawTheBudget) {
  constexpr std::size_t kCapacity = 10000;
  MemoryBudget budget(kCapacity);
  std::atomic<std::size_t> outstanding{0};
  std::atomic<std::size_t> outstanding_lines{0};
  std::atomic<bool> overdrawn{false};
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < 300; ++i) {
        const std::size_t bytes = 1 + random() % 4000;
        const bool line = t % 2 == 0;
        std::atomic<std::size_t>& mine = line ? outstanding_lines : outstanding;
        std::optional<MemoryReservation> r =
            budget.Reserve(bytes, line ? Kind::Line : Kind::Work, 20ms);
        if (!r) continue;
        ++granted;
        mine += bytes;
        if (outstanding + outstanding_lines > kCapacity || outstanding_lines > kCapacity / 2) {
          overdrawn = true;
        }
        if (random() % 2) std::this_thread::yield();
        // Counted down before the bytes go back, so that the counts are never too high.
        mine -= bytes - bytes / 2;
        r->ShrinkTo(bytes / 2);
        mine -= bytes / 2;
        r->Reset();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overdrawn);
  EXPECT_GT(granted, 0);
  EXPECT_EQ(budget.available(), kCapacity);
}

}  // namespace
}  // namespace morvalen
