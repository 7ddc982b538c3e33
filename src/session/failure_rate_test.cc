#include "session/failure_rate.h"

#include <gtest/gtest.h>

namespace morvalen {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when told to.
class FailureRateTest : public ::testing::Test {
 protected:
  FailureRate Make(FailureRate::Limits limits) {
    return FailureRate(limits, [this] { return start_ + elapsed_; });
  }
  const FailureRate::TimePoint start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds elapsed_{0};
};

TEST_F(FailureRateTest, FailuresShareOneRateAfterABurst) {
  FailureRate rate = Make({.interval = 100ms, .burst = 3});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rate.Reserve(), 0ms) << i;
  EXPECT_EQ(rate.Reserve(), 100ms);
  elapsed_ += 100ms;
  EXPECT_EQ(rate.Reserve(), 0ms);
  EXPECT_EQ(rate.Reserve(), 100ms);
  // Over ten seconds of asking at every millisecond: ten a second, besides the burst.
  int granted = 0;
  for (int ms = 0; ms < 10000; ++ms) {
    elapsed_ += 1ms;
    granted += rate.Reserve() == 0ms;
  }
  EXPECT_EQ(granted, 100);
}

TEST_F(FailureRateTest, APlaceGivenBackIsFreeAgain) {
  FailureRate rate = Make({.interval = 100ms, .burst = 1});
  EXPECT_EQ(rate.Reserve(), 0ms);
  EXPECT_GT(rate.Reserve(), 0ms);
  rate.Release();  // that login was right: it used none of the rate
  EXPECT_EQ(rate.Reserve(), 0ms);
}

TEST_F(FailureRateTest, FailuresThatDidNotWaitCountButOnlySoFarAhead) {
  FailureRate rate = Make({.interval = 100ms, .burst = 1, .longestBacklog = 1000ms});
  for (int i = 0; i < 1000; ++i) rate.Count();
  EXPECT_EQ(rate.Reserve(), 1000ms);
  elapsed_ += 1000ms;
  EXPECT_EQ(rate.Reserve(), 0ms);
}

}  // namespace
}  // namespace morvalen
