// CRC-32 throughput: the engine's Crc32Update against zlib's crc32 on the same buffer, held in
// memory and warm, at a small, a medium and a large size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>

#include "archive/unzip/Crc32.h"
#include "bench/BenchSupport.h"

using namespace archive;

namespace {

struct CrcSize {
  const char* Label;
  std::size_t Bytes;
};

constexpr CrcSize CrcSizes[] = {{"4KB", 4 << 10}, {"64KB", 64 << 10}, {"16MB", 16 << 20}};

// Seeded pseudo-random bytes: the CRC's speed does not depend on the content, but the same
// buffer for every run keeps the runs comparable.
constexpr std::uint32_t Seed = 20240601;

}  // namespace

void RegisterCrcBenchmarks() {
  for (const CrcSize& size : CrcSizes) {
    const auto data = std::make_shared<const Bytes>(RandomBytes(size.Bytes, Seed));
    const std::uint32_t ours = ~Crc32Update(0xFFFFFFFF, data->data(), data->size());
    const std::uint32_t theirs =
        static_cast<std::uint32_t>(crc32(0, data->data(), static_cast<uInt>(data->size())));
    const std::string name = std::string("crc32/") + size.Label;

    // Each iteration feeds the previous register in, so that no call can be left out.
    AddBenchmark(name, "ours", [data, ours, theirs](benchmark::State& state) {
      if (ours != theirs) {
        state.SkipWithError("CRC-32 differs from zlib's");
        return;
      }
      std::uint32_t crc = 0xFFFFFFFF;
      for (auto _ : state) {
        crc = Crc32Update(crc, data->data(), data->size());
        benchmark::DoNotOptimize(crc);
      }
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                              static_cast<std::int64_t>(data->size()));
    })->MinTime(0.2);
    AddBenchmark(name, "zlib", [data](benchmark::State& state) {
      uLong crc = 0;
      for (auto _ : state) {
        crc = crc32(crc, data->data(), static_cast<uInt>(data->size()));
        benchmark::DoNotOptimize(crc);
      }
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                              static_cast<std::int64_t>(data->size()));
    })->MinTime(0.2);
  }
}
