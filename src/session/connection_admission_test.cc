#include "session/connection_admission.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvalen {
namespace {

using Outcome = LoginPenalties::Outcome;

LoginSource V4Source(std::uint8_t last) {
  platform::Endpoint endpoint;
  endpoint.family = platform::Endpoint::Family::kIPv4;
  endpoint.address = {127, 0, 0, last};
  return LoginSourceOf(endpoint);
}

TEST(SourceConnectionsTest, CountsLiveConnectionsPerSourceUpToTheCap) {
  SourceConnections counts(2);
  const LoginSource a = V4Source(1);
  const LoginSource b = V4Source(2);
  std::vector<SourceConnections::Slot> held;
  for (int i = 0; i < 2; ++i) {
    auto slot = counts.Take(a);
    ASSERT_TRUE(slot);
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(counts.Take(a));
  EXPECT_TRUE(counts.Take(b));  // another source has its own count (released at once)
  EXPECT_EQ(counts.Count(b), 0u);
  // An exempt connection still counts, beyond the cap.
  auto exempt = counts.Take(a, /*beyond_cap=*/true);
  ASSERT_TRUE(exempt);
  EXPECT_EQ(counts.Count(a), 3u);
  exempt->Release();
  held.pop_back();  // a connection ends: its place is free again
  EXPECT_EQ(counts.Count(a), 1u);
  EXPECT_TRUE(counts.Take(a));
  held.clear();
  EXPECT_EQ(counts.Count(a), 0u);
}

TEST(SourceConnectionsTest, ACapOfZeroCountsNothing) {
  SourceConnections counts(0);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(counts.Take(V4Source(1)));
  EXPECT_EQ(counts.Count(V4Source(1)), 0u);
}

// A source under a penalty or at its cap is turned away unless the client is a local owner,
// and only then is the owner looked up.
TEST(ConnectionAdmissionTest, PenaltiesAndTheCapTurnAwayAllButLocalOwners) {
  struct Case {
    const char* what;
    bool penalised;
    bool at_cap;
    bool local_owner;
    Admission verdict;
    bool looked_up;
  };
  const Case cases[] = {
      {"common path", false, false, false, Admission::kAdmitted, false},
      {"common path, local owner", false, false, true, Admission::kAdmitted, false},
      {"under a penalty", true, false, false, Admission::kUnderPenalty, true},
      {"under a penalty, local owner", true, false, true, Admission::kAdmitted, true},
      {"at its cap", false, true, false, Admission::kOverCap, true},
      {"at its cap, local owner", false, true, true, Admission::kAdmitted, true},
      {"both", true, true, false, Admission::kUnderPenalty, true},
  };
  const LoginSource source = V4Source(1);
  for (const Case& c : cases) {
    LoginPenalties penalties({.freeFailures = 0});
    if (c.penalised) {
      ASSERT_TRUE(penalties.BeginCheck(source).granted);
      penalties.EndCheck(source, Outcome::kFailed);
    }
    SourceConnections counts(1);
    std::optional<SourceConnections::Slot> first;
    if (c.at_cap) first = counts.Take(source);
    int lookups = 0;
    AdmissionResult result = AdmitConnection(&penalties, &counts, source, [&] {
      ++lookups;
      return c.local_owner;
    });
    EXPECT_EQ(result.verdict, c.verdict) << c.what;
    EXPECT_EQ(lookups, c.looked_up ? 1 : 0) << c.what;
    // An admitted connection counts toward its source; a refused one does not.
    const std::uint32_t expected =
        (c.at_cap ? 1u : 0u) + (c.verdict == Admission::kAdmitted ? 1u : 0u);
    EXPECT_EQ(counts.Count(source), expected) << c.what;
  }
}

TEST(ConnectionAdmissionTest, WithoutPenaltiesOrCapEveryoneIsAdmitted) {
  AdmissionResult result = AdmitConnection(nullptr, nullptr, V4Source(1), [] { return false; });
  EXPECT_EQ(result.verdict, Admission::kAdmitted);
}

}  // namespace
}  // namespace morvalen
