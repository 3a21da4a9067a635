// Throughput of the legacy decoders (shrunk, reduced with factors 1 to 4, imploded in its four
// variants) on the larger entries of the legacy fixtures, each decoded from a file on tmpfs as
// the driver would. A decoder that fails its checked run is reported as an error of its
// benchmark, and the others still run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <tuple>

#include "bench/BenchSupport.h"

using namespace archive;

namespace {

// Entries below this size mostly measure the setup of a run, not the decoder.
constexpr std::uint64_t MinLegacyEntrySize = 15000;

// The decoder and its variant: the method, and for implode the two flag bits that choose the
// dictionary size and the literal tree.
std::string DecoderLabel(const ZipEntry& entry) {
  if (entry.Method == Method::Shrunk) return "unshrink";
  if (entry.Method >= Method::ReducedFactor1 && entry.Method <= Method::ReducedFactor4) {
    return "unreduce-f" + std::to_string(entry.Method - Method::ReducedFactor1 + 1);
  }
  return std::string("explode-") + ((entry.Flags & FlagImplode8KDictionary) ? "8k" : "4k") +
         ((entry.Flags & FlagImplodeLiteralTree) ? "-3trees" : "-2trees");
}

}  // namespace

void RegisterLegacyBenchmarks(const BenchOptions& options, const TempDir& scratch) {
  std::vector<std::filesystem::path> archives;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(options.Legacy, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto extension = it->path().extension().string();
    if (it->is_regular_file() && (extension == ".zip" || extension == ".ZIP")) {
      archives.push_back(it->path());
    }
  }
  if (archives.empty()) {
    std::fprintf(stderr, "legacy: no archives below %s; left out\n", options.Legacy.c_str());
    return;
  }
  std::sort(archives.begin(), archives.end());

  // The same stream appears in several fixture archives; it is measured once. The benchmarks are
  // registered by method and variant, so that the summary lists each decoder's entries together.
  struct Candidate {
    std::string Label;
    std::string Name;
    std::filesystem::path Archive;
    ZipEntry Entry;
  };
  std::vector<Candidate> candidates;
  std::set<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t, std::uint64_t>> seen;
  for (const auto& archive : archives) {
    std::vector<ZipEntry> entries;
    try {
      entries = ReadZipDirectory(archive.string());
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "legacy: %s; left out\n", failure.what());
      continue;
    }
    for (const ZipEntry& entry : entries) {
      if (entry.Method < Method::Shrunk || entry.Method > Method::Imploded ||
          entry.UncompressedSize < MinLegacyEntrySize ||
          !seen.emplace(entry.Method, entry.Flags, entry.Crc, entry.CompressedSize).second) {
        continue;
      }
      const std::string label = DecoderLabel(entry);
      candidates.push_back(
          {label, label + "/" + archive.filename().string() + ":" + entry.Name, archive, entry});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     return std::tie(a.Entry.Method, a.Label) < std::tie(b.Entry.Method, b.Label);
                   });

  int fileNumber = 0;
  for (const Candidate& candidate : candidates) {
    const ZipEntry& entry = candidate.Entry;
    const std::string inputPath = scratch.Write("legacy-" + std::to_string(fileNumber++),
                                                ReadEntryData(candidate.Archive.string(), entry));
    auto rig = std::make_shared<DecoderRig>(inputPath, options.Output, entry);

    // One checked run before any timing: a failing decoder is reported, not timed.
    std::uint32_t crc = 0;
    const ResultCode result = rig->Run(crc);
    std::string failure;
    if (result != ResultOk) {
      failure = "the decoder returned " + ResultName(result);
    } else if (crc != entry.Crc) {
      failure = "CRC-32 differs from the entry's";
    }

    AddCheckedBenchmark(candidate.Name, "ours", failure, entry.UncompressedSize,
                        [rig, expectedCrc = entry.Crc] {
                          std::uint32_t crc = 0;
                          return rig->Run(crc) == ResultOk && crc == expectedCrc;
                        })
        ->MinTime(0.2)
        ->Unit(benchmark::kMicrosecond);
  }
}
