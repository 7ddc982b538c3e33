// The server starts, greets, logs in and quits.
#include "e2e/running_server.h"

namespace morvalen::testing {
namespace {

TEST(SmokeTest, GreetsLogsInAndQuits) {
  RunningServer server;
  ASSERT_TRUE(server.started());
  auto client = server.Connect();
  EXPECT_EQ(client->Ask("P"), "+");
  EXPECT_EQ(client->Ask("Q"), "+");
  EXPECT_TRUE(client->WaitClosed());
}

}  // namespace
}  // namespace morvalen::testing
