// Listing a large directory: lines per second, and memory that must not grow with the directory
// (the growth of the peak resident set during one listing, which includes the directory
// stream's buffer).
//
// Run: morvalen_fscmd_bench [--benchmark_filter=...]. Creates its directories under the system's
// temporary directory and removes them at exit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fscmd/listing.h"
#include "platform/testing/temp_dir.h"
#include "session/testing/test_context.h"

namespace morvalen {
namespace {

// A peer that takes every send and only counts it.
class CountingChannel final : public platform::Channel {
 public:
  ssize_t Send(std::span<const char> bytes) override {
    ++sends;
    return static_cast<ssize_t>(bytes.size());
  }
  ssize_t Receive(std::span<char>) override { return 0; }
  void Cancel() override {}
  bool WaitForCancel(std::chrono::milliseconds) override { return false; }
  platform::PeerIdentity Peer() const override { return {}; }
  long long sends = 0;
};

long long ProcStatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::atoll(line.c_str() + std::string(field).size());
  }
  return -1;
}

// Drive C with directories of 1000 and 100000 entries, made once.
const platform::testing::TempDir& Drive() {
  static platform::testing::TempDir* temp = [] {
    auto* made = new platform::testing::TempDir;
    for (int count : {1000, 100000}) {
      const auto dir = made->path() / ("DIR" + std::to_string(count));
      std::filesystem::create_directories(dir);
      for (int i = 0; i < count; ++i) {
        std::ofstream(dir / ("FILE" + std::to_string(i) + ".TXT"));
      }
    }
    return made;
  }();
  return *temp;
}

const CommandContext& Context() {
  static testing::TestContext* context = new testing::TestContext({{'C', Drive().path().string()}});
  return *context;
}

void BM_ListDirectory(benchmark::State& state) {
  Context();
  const std::string dir = "C:\\DIR" + std::to_string(state.range(0)) + "\\";
  Field path;
  path.Assign(dir);
  CountingChannel channel;
  long long rss_growth_kb = 0;
  for (auto _ : state) {
    channel.sends = 0;
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak RSS count
    const long long rss_before = ProcStatusKb("VmRSS:");
    ListDirectory(Context(), channel, path);
    rss_growth_kb = std::max(rss_growth_kb, ProcStatusKb("VmHWM:") - rss_before);
  }
  state.counters["lines"] = benchmark::Counter(
      static_cast<double>(channel.sends) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["lines_per_listing"] = static_cast<double>(channel.sends);
  state.counters["peak_rss_growth_kB"] = static_cast<double>(rss_growth_kb);
}
BENCHMARK(BM_ListDirectory)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace morvalen

BENCHMARK_MAIN();
