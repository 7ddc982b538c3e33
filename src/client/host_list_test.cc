/*
 * Checks the server list parser on the accepted entry forms and on malformed lists, where the
 * whole list must fail with kInvalidArgument.
 */
#include "client/host_list.h"

#include <gtest/gtest.h>

namespace morvalen::client {
namespace {

TEST(HostListTest, ParsesEveryEntryForm) {
  Result<std::vector<HostEntry>> hosts =
      ParseHostList("localhost,db1:4000,[::1]:5000,[fe80::1],::1,10.0.0.1:1", 3560);
  ASSERT_TRUE(hosts) << hosts.error().message;
  // The entry text keeps its brackets and port, while the host loses both. "::1" has two colons,
  // so no part of it is read as a port.
  const std::vector<HostEntry> expected{
      {"localhost", "localhost", 3560}, {"db1:4000", "db1", 4000}, {"[::1]:5000", "::1", 5000},
      {"[fe80::1]", "fe80::1", 3560},   {"::1", "::1", 3560},      {"10.0.0.1:1", "10.0.0.1", 1},
  };
  EXPECT_EQ(*hosts, expected);
}

TEST(HostListTest, RefusesBadEntries) {
  // 0 and 65536 lie just outside the port range.
  for (const char* bad : {"", "a,,b", "a,", "host:", "host:0", "host:65536", "host:x1", "[::1",
                          "[::1]x", "[]:4", ":4000", "[::1]:"}) {
    Result<std::vector<HostEntry>> hosts = ParseHostList(bad, 3560);
    ASSERT_FALSE(hosts) << bad;
    EXPECT_EQ(hosts.error().kind, ErrorKind::kInvalidArgument);
  }
}

}  // namespace
}  // namespace morvalen::client
