/*
 * Exercises the profile cache through its public calls: version matching, eviction by recency, the
 * memory budget and use by several threads at once. The identities are made up, so no file is
 * read, and one parsed profile is often stored under many inodes. Hits are checked by comparing
 * pointers, which shows that the cache hands back the very profile that went in. Budgets are
 * computed from a profile's own memory use, so the number of entries that fit is known in advance.
 */
#include "inistore/profile_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace morvalen {
namespace {

// Another size or mtime with the same inode names the same file in another version, since device
// and inode stay. mtime fills ctime_ns too, so the two times change together.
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
  // The version that was stored misses as well, which shows that the lookup with size 11 removed
  // the entry and did not merely fail to match.
  EXPECT_EQ(cache.Find(Id(7)), nullptr);
  cache.Insert(Id(7), profile);
  EXPECT_EQ(cache.Find(Id(7, 10, 2)), nullptr);  // another modification time
  EXPECT_EQ(cache.entry_count(), 0u);
}

TEST(ProfileCacheTest, StaysWithinItsBudgetDroppingTheLeastRecentlyUsed) {
  const auto profile = Text(10000);
  // Room for three entries, with 200 bytes each for what the cache may charge beyond the profile.
  // The spare 600 bytes cannot hold a fourth, whose value alone has 10000.
  const std::size_t budget = 3 * profile->MemoryUsage() + 3 * 200;
  ProfileCache cache(budget);
  cache.Insert(Id(1), profile);
  cache.Insert(Id(2), profile);
  cache.Insert(Id(3), profile);
  ASSERT_EQ(cache.entry_count(), 3u);
  EXPECT_NE(cache.Find(Id(1)), nullptr);  // 1 is now the most recent
  // Entry 2 is the least recent one now, as 1 has just been hit, so it is the one to go.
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
          // Two threads can miss the same id at once and both insert it, so inserts over an
          // existing entry are part of this run.
          cache.Insert(id, profile);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(hits.load(), 0);
  EXPECT_LE(cache.memory_used(), 200000u);
}

TEST(ProfileCacheTest, ReadersSeeOnlyWholeEntriesWhileAnInserterEvicts) {
  // Readers hit a hot set while one thread keeps inserting other files, so that entries are
  // evicted and replaced under the readers; every hit must be the profile of that very version.
  const auto hot = Text(100);
  const auto cold = Text(5000);
  // Twelve entries fit, but the inserter goes through 40 cold inodes, so evictions go on
  // throughout.
  const std::size_t budget = 4 * hot->MemoryUsage() + 8 * cold->MemoryUsage() + 12 * 200;
  ProfileCache cache(budget);
  for (std::uint64_t inode = 1; inode <= 4; ++inode) cache.Insert(Id(inode), hot);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> hits{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 20000 && !stop.load(); ++i) {
        const auto inode = static_cast<std::uint64_t>(1 + (i + t) % 4);
        const auto found = cache.Find(Id(inode));
        // A miss is fine, as the entry may be gone for a moment; only a different profile counts
        // as wrong.
        if (found && found != hot) ++wrong;
        if (found) ++hits;
        if (cache.Find(Id(inode, 99)) != nullptr) ++wrong;  // another version: never a hit
      }
    });
  }
  std::thread inserter([&] {
    for (int i = 0; i < 2000; ++i) {
      cache.Insert(Id(static_cast<std::uint64_t>(100 + i % 40)), cold);
      // Puts back hot entries that evictions or the readers' lookups with size 99 have dropped.
      if (i % 50 == 0) cache.Insert(Id(static_cast<std::uint64_t>(1 + i % 4)), hot);
      EXPECT_LE(cache.memory_used(), budget);
    }
  });
  inserter.join();
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(hits.load(), 0);
  EXPECT_LE(cache.memory_used(), budget);
}

TEST(ProfileCacheTest, EvictionKeepsWhatReadersKeepUsing) {
  // A hit refreshes the entry: with room for three, the entry read between inserts survives
  // every one of them.
  const auto profile = Text(10000);
  ProfileCache cache(3 * profile->MemoryUsage() + 3 * 200);
  cache.Insert(Id(1), profile);
  for (std::uint64_t inode = 2; inode < 20; ++inode) {
    ASSERT_NE(cache.Find(Id(1)), nullptr) << inode;
    cache.Insert(Id(inode), profile);
  }
  // Entries 1, 18 and 19 fill the three places: when 19 came in, 1 had just been hit, so 17 was
  // the oldest.
  EXPECT_NE(cache.Find(Id(18)), nullptr);
  EXPECT_NE(cache.Find(Id(19)), nullptr);
  EXPECT_EQ(cache.Find(Id(17)), nullptr);
  cache.Clear();
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.memory_used(), 0u);
}

}  // namespace
}  // namespace morvalen
