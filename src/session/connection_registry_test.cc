#include "session/connection_registry.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/testing/memory_channel.h"

namespace morvalen {
namespace {

using platform::MemoryChannel;

TEST(ConnectionRegistryTest, MakingRoomCancelsTheOldestConnectionNotLoggedIn) {
  ConnectionRegistry registry;
  std::array<MemoryChannel, 5> channels;
  for (auto& channel : channels) ASSERT_TRUE(registry.Add(channel));
  registry.MarkLoggedIn(channels[0]);
  ASSERT_TRUE(registry.BeginCommand(channels[1]));  // busy in a P: picked by its age all the same
  registry.MarkLoginFailed(channels[3]);            // a guesser's: picked first

  // channels[4] is the newcomer that needs the room: never picked. Asked for failed ones only,
  // there is one.
  ASSERT_TRUE(registry.CancelOldestNotLoggedIn(&channels[4], /*failed_only=*/true));
  EXPECT_TRUE(channels[3].cancelled());
  EXPECT_FALSE(registry.CancelOldestNotLoggedIn(&channels[4], /*failed_only=*/true));
  ASSERT_TRUE(registry.CancelOldestNotLoggedIn(&channels[4]));
  EXPECT_TRUE(channels[1].cancelled());
  ASSERT_TRUE(registry.CancelOldestNotLoggedIn(&channels[4]));
  EXPECT_TRUE(channels[2].cancelled());
  EXPECT_FALSE(registry.CancelOldestNotLoggedIn(&channels[4]));

  EXPECT_FALSE(channels[0].cancelled());
  EXPECT_FALSE(channels[4].cancelled());
}

TEST(ConnectionRegistryTest, StopCancelsIdleConnectionsAndEndsBusyOnesAfterTheirCommand) {
  ConnectionRegistry registry;
  MemoryChannel idle, busy, logging_in;
  ASSERT_TRUE(registry.Add(idle));
  ASSERT_TRUE(registry.Add(busy));
  ASSERT_TRUE(registry.Add(logging_in));
  registry.MarkLoggedIn(busy);
  ASSERT_TRUE(registry.BeginCommand(busy));
  ASSERT_TRUE(registry.BeginCommand(logging_in));  // a P, perhaps waiting out a penalty
  registry.Stop();
  EXPECT_TRUE(idle.cancelled());
  EXPECT_TRUE(logging_in.cancelled());
  EXPECT_FALSE(busy.cancelled());
  registry.EndCommand(busy);
  EXPECT_TRUE(busy.cancelled());
  EXPECT_FALSE(registry.BeginCommand(busy));

  MemoryChannel late;
  EXPECT_FALSE(registry.Add(late));
  registry.Remove(idle);
  EXPECT_FALSE(registry.WaitUntilEmpty(std::chrono::milliseconds(1)));
  registry.Remove(busy);
  registry.Remove(logging_in);
  EXPECT_TRUE(registry.WaitUntilEmpty(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace morvalen
