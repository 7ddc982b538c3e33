// The cost of a cache hit, alone and with several threads hitting the same entries at once: a
// hit shares the cache's lock with other readers and must not slow down as threads are added
// (beyond what the machine's cores allow).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "inistore/profile_cache.h"

namespace morvalen {
namespace {

constexpr std::uint64_t kFiles = 64;

platform::FileIdentity Id(std::uint64_t inode) {
  platform::FileIdentity id;
  id.device = 1;
  id.inode = inode;
  id.size = 100;
  id.mtime_ns = 1;
  id.ctime_ns = 1;
  return id;
}

ProfileCache& SharedCache() {
  static ProfileCache* cache = [] {
    auto* made = new ProfileCache();
    const std::shared_ptr<const Profile> profile = ParseProfile("[S]\nk=0123456789abcdef\n");
    for (std::uint64_t inode = 0; inode < kFiles; ++inode) made->Insert(Id(inode), profile);
    return made;
  }();
  return *cache;
}

// Every thread hits the same file (the worst case: one entry, one profile).
void BM_CacheHitOneFile(benchmark::State& state) {
  ProfileCache& cache = SharedCache();
  const platform::FileIdentity id = Id(7);
  for (auto _ : state) benchmark::DoNotOptimize(cache.Find(id));
}
BENCHMARK(BM_CacheHitOneFile)->ThreadRange(1, 8)->UseRealTime();

// Each thread hits its own files.
void BM_CacheHitOwnFiles(benchmark::State& state) {
  ProfileCache& cache = SharedCache();
  std::uint64_t i = static_cast<std::uint64_t>(state.thread_index()) * 8;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.Find(Id(i % kFiles)));
    ++i;
  }
}
BENCHMARK(BM_CacheHitOwnFiles)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
}  // namespace morvalen
