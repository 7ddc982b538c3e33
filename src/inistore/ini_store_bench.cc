// Speed of the INI store: parsing, cached opens, and changes with and without flushing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "inistore/binary_profile.h"
#include "inistore/ini_store.h"
#include "inistore/profile.h"
#include "platform/drive_map.h"

namespace morvalen {
namespace {

namespace fs = std::filesystem;

// Lines are added until `size` is reached, with the length tested before each one, so the result
// passes `size` by less than one line. Even the 512-byte file holds [Section0] with Key1, the item
// that BM_Put changes.
std::string TextFile(std::size_t size) {
  std::string text = "; generated\n";
  for (int s = 0; text.size() < size; ++s) {
    text += "[Section" + std::to_string(s) + "]\n";
    for (int k = 0; k < 50 && text.size() < size; ++k) {
      text +=
          "Key" + std::to_string(k) + " = some value of medium length " + std::to_string(k) + "\n";
    }
  }
  return text;
}

// Works in two passes: the first collects the names and adds up the bytes they will take, the
// second builds the tree once `names` has stopped growing. The sum counts 20 bytes for the header,
// 20 plus name and NUL for an application, and 24 plus name, NUL and value for a key: Application0
// adds 33, Key0 with its 40-byte value 69.
std::string BinaryFile(std::size_t size) {
  std::vector<std::string> names;
  std::vector<BinaryProfile::ApplicationOut> apps;
  std::size_t total = 20;
  const std::string value(40, 'v');
  names.reserve(size / 40);
  for (int s = 0; total < size; ++s) {
    names.push_back("Application" + std::to_string(s));
    total += 20 + names.back().size() + 1;
    for (int k = 0; k < 50 && total < size; ++k) {
      names.push_back("Key" + std::to_string(k));
      total += 24 + names.back().size() + 1 + value.size();
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The prefix tells the two kinds apart, as key names begin with "Key". The first name is an
    // application, so apps.back() has an element when the first key arrives.
    if (names[i].starts_with("Application")) {
      apps.push_back({names[i], {}});
    } else {
      apps.back().keys.push_back({names[i], value});
    }
  }
  std::string out;
  BinaryProfile::Serialize(apps, out);
  return out;
}

void BM_ParseText1MiB(benchmark::State& state) {
  const std::string text = TextFile(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(ParseProfile(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseText1MiB)->Unit(benchmark::kMillisecond);

void BM_ParseBinary1MiB(benchmark::State& state) {
  const std::string bytes = BinaryFile(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(ParseProfile(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["applications"] = static_cast<double>(ParseProfile(bytes)->Applications().size());
}
BENCHMARK(BM_ParseBinary1MiB)->Unit(benchmark::kMillisecond);

// A drive in a fresh temporary directory holding one file, removed afterwards.
class Scratch {
 public:
  explicit Scratch(const std::string& content) {
    char pattern[] = "/tmp/morvalen-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // The stream is a temporary, closed at the end of this statement, so the content is in the
    // file before anything opens it.
    std::ofstream(root_ / "f.ini", std::ios::binary) << content;
    drives_.SetDrive('C', root_.string());
  }
  ~Scratch() { fs::remove_all(root_); }
  platform::FileLocation Locate(IniStore& store) {
    platform::FileLocation location;
    drives_.Locate('C', "f.ini", store.files(), location);
    return location;
  }

 private:
  fs::path root_;
  platform::DriveMap drives_;
};

void BM_OpenUnchangedCached(benchmark::State& state) {
  Scratch scratch(TextFile(static_cast<std::size_t>(state.range(0))));
  IniStore store;
  IniHandles ini(store);
  const platform::FileLocation location = scratch.Locate(store);
  // Only a file that has not changed for a while is cached.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  // The first open parses the file and caches it; later ones find that version. This depends on
  // the wait above being longer than the default settled_ns of 3 s, or each open would parse
  // again.
  for (auto _ : state) {
    INIHandle h = ini.Open(location);
    if (h == 0) state.SkipWithError("open failed");
    ini.Close(h);
  }
  state.counters["cached"] = static_cast<double>(store.cache().entry_count());
}
BENCHMARK(BM_OpenUnchangedCached)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_Put(benchmark::State& state) {
  Scratch scratch(TextFile(static_cast<std::size_t>(state.range(0))));
  IniStoreOptions options;
  options.durable = state.range(1) != 0;
  IniStore store(options);
  IniHandles ini(store);
  const platform::FileLocation location = scratch.Locate(store);
  INIHandle h = ini.Open(location);
  int i = 0;
  for (auto _ : state) {
    // Values alternate between "value 0" and "value 1", so each Put differs from what the file
    // holds and has to write; an equal value would return without writing.
    const std::string value = "value " + std::to_string(i++ % 2);
    if (!ini.Put(h, "Section0", "Key1",
                 {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()})) {
      state.SkipWithError("put failed");
    }
  }
  ini.Close(h);
}
BENCHMARK(BM_Put)
    ->ArgNames({"size", "fsync"})
    ->Args({512, 0})
    ->Args({512, 1})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace morvalen
