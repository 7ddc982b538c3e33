// Micro-benchmarks of the hexadecimal codec on value-sized buffers: encoding for V, decoding for
// W. Bytes processed are the value's bytes (half the text).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inicmd/hex_codec.h"

namespace morvalen {
namespace {

std::vector<std::uint8_t> Bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// The hexadecimal text of `size` bytes, as a W line carries it.
std::string HexText(std::size_t size) {
  const std::vector<std::uint8_t> bytes = Bytes(size);
  std::string text(2 * size, ' ');
  OutputText out({text.data(), text.size()});
  AppendHexBytes(bytes, 0, size, out);
  return text;
}

void BM_AppendHexBytes(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> bytes = Bytes(size);
  std::unique_ptr<char[]> line(new char[2 * size + 3]);
  for (auto _ : state) {
    OutputText out({line.get(), 2 * size + 3});
    out.Append('+');
    AppendHexBytes(bytes, 0, size, out);
    out.Append("\r\n");
    benchmark::DoNotOptimize(out.View().data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_AppendHexBytes)->Arg(16)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_ReadHexBytes(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string text = HexText(size);
  std::vector<std::uint8_t> decoded(size);
  for (auto _ : state) {
    std::uint32_t position = 0;
    for (auto& byte : decoded) ReadHexByte(text, position, byte);
    benchmark::DoNotOptimize(decoded.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadHexBytes)->Arg(16)->Arg(4096)->Arg(65536);

// W's decoder: the same text as BM_ReadHexBytes, through the pair-at-a-time path.
void BM_DecodeHexBytes(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string text = HexText(size);
  std::vector<std::uint8_t> decoded(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeHexBytes(text, decoded));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecodeHexBytes)->Arg(16)->Arg(4096)->Arg(65536);

}  // namespace
}  // namespace morvalen
