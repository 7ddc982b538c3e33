#include "inistore/profile_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace morvalen {
namespace {

platform::FileIdentity Id(std::uint64_t inode, std::uint64_t size = 10, std::int64_t mtime = 1) {
  platform::FileIdentity id;
  id.device = 1;
  id.inode = inode;
  id.size = size;
  id.mtime_ns = mtime;
  id.ctime_ns = mtime;
  return id;
}

std::shared_ptr<const Profile> Text(std::size_t bytes) {
  return ParseProfile("[S]\nk=" + std::string(bytes, 'v') + "\n");
}

TEST(ProfileCacheTest, HitsOnlyTheSameVersion) {
  ProfileCache cache;
  const auto profile = Text(10);
  cache.Insert(Id(7), profile);
  EXPECT_EQ(cache.Find(Id(7)), profile);
  EXPECT_EQ(cache.Find(Id(8)), nullptr);
  EXPECT_EQ(cache.Find(Id(7, 11)), nullptr);  // another size: stale, dropped
  EXPECT_EQ(cache.Find(Id(7)), nullptr);
  cache.Insert(Id(7), profile);
  EXPECT_EQ(cache.Find(Id(7, 10, 2)), nullptr);  // another modification time
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST(ProfileCacheTest, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  const auto profile = Text(10000);
  const std::size_t budget = 3 * profile->MemoryUsage() + 3 * 200;
  ProfileCache cache(budget);
  cache.Insert(Id(1), profile);
  cache.Insert(Id(2), profile);
  cache.Insert(Id(3), profile);
  ASSERT_EQ(cache.entry_count(), 3u);
  EXPECT_NE(cache.Find(Id(1)), nullptr);  // 1 is now the most recent
  cache.Insert(Id(4), profile);
  EXPECT_LE(cache.memory_used(), budget);
  EXPECT_NE(cache.Find(Id(1)), nullptr);
  EXPECT_EQ(cache.Find(Id(2)), nullptr);
  cache.Insert(Id(5), Text(budget));  // larger than everything: not cached
  EXPECT_EQ(cache.Find(Id(5)), nullptr);
  EXPECT_LE(cache.memory_used(), budget);
}

TEST(ProfileCacheTest, ManyThreadsAtOnce) {
  ProfileCache cache(200000);
  const auto profile = Text(1000);
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const auto id = Id(static_cast<std::uint64_t>((i * 7 + t) % 50));
        if (cache.Find(id)) {
          ++hits;
        } else {
          cache.Insert(id, profile);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(hits.load(), 0);
  EXPECT_LE(cache.memory_used(), 200000u);
}

}  // namespace
}  // namespace morvalen
