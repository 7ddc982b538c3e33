/*
 * Checks the hosts file from its text to the server list it changes, and the messages for content
 * it refuses. The tests parse strings in memory; the file loader is tried only on a path expected
 * not to exist.
 */
#include "client/hosts_file.h"

#include <gtest/gtest.h>

namespace morvalen::client {
namespace {

TEST(HostsFileTest, AliasesReplaceTheirEntries) {
  Result<HostAliases> aliases = ParseHostsFile(
      "[web1]\nhost=10.0.0.5\nport=4000\npassword-file=web1.pw\ntls=yes\n"
      "ca-file=/etc/ca.pem\n\n[db]\nport=4001\n",
      "/home/u/.config/morvalen");
  ASSERT_TRUE(aliases) << aliases.error().message;
  // "web1:7" is there to show that an alias with a port added is an ordinary host name. "db" has a
  // port but no host line, so its host is the section name.
  Result<std::vector<HostEntry>> hosts = ParseHostList("web1,db,other:5,web1:7", 3560);
  ASSERT_TRUE(hosts);
  ApplyAliases(*hosts, *aliases, 3560);
  const std::vector<HostEntry> expected{
      {"web1", "10.0.0.5", 4000, "/home/u/.config/morvalen/web1.pw", true, "/etc/ca.pem"},
      {"db", "db", 4001, std::nullopt, std::nullopt, std::nullopt},
      {"other:5", "other", 5, std::nullopt, std::nullopt, std::nullopt},
      {"web1:7", "web1", 7, std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(*hosts, expected);
}

TEST(HostsFileTest, RefusesWhatItCannotUse) {
  // "port=1" stands before any section, and "pasword" shows that a misspelt key is an error and
  // not skipped.
  for (const char* bad : {"[a]\nport=0\n", "[a]\nport=x\n", "[a]\ntls=maybe\n", "[a]\npasword=1\n",
                          "[a]\nhost=\n", "port=1\n", "[a\n"}) {
    Result<HostAliases> aliases = ParseHostsFile(bad, "/d");
    ASSERT_FALSE(aliases) << bad;
    EXPECT_TRUE(aliases.error().message.starts_with("hosts file: ")) << aliases.error().message;
  }
  EXPECT_EQ(ParseHostsFile("[a]\ntls=maybe\n", "/d").error().message,
            "hosts file: [a] tls: must be 1 or 0 (also yes/no, true/false, on/off)");
  // The same missing path succeeds or fails by the required flag alone.
  EXPECT_TRUE(LoadHostsFile("/nonexistent/hosts.ini", false));
  EXPECT_FALSE(LoadHostsFile("/nonexistent/hosts.ini", true));
}

}  // namespace
}  // namespace morvalen::client
