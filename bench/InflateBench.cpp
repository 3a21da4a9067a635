// Inflate throughput on real deflate data from the benchmark archives: the engine's
// InflateEntry, reading the raw stream from a file on tmpfs through its own input buffer and
// writing to the output sink, against zlib's raw inflate from memory into a reused buffer: alone,
// with zlib's crc32 over its output (the engine's decoder keeps the CRC as it writes), and with
// crc32, reading the stream from the same file and writing to the same sink (the same work as
// the engine's). Throughput counts uncompressed bytes. Then the many small entries of
// deflate-many.zip one after the other, from memory, against zlib with crc32. Last, deflate
// against Deflate64: the same 100 MB of files compressed by 7zz with each (make_methods_corpus.py),
// every entry decoded by our inflate, which zlib cannot do for Deflate64.
//
// libdeflate is the mark for speed: each stream, the large entry's, the small entries' and the
// 7zz-made archive's, decoded whole from memory into a reused buffer by libdeflate (without a
// CRC-32), against ours on the same stream from the archive in memory, CRC-32 included
// ("ours:memory", or the many-small and 7zz subjects' "ours", which are from memory already).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "archive/unzip/decoders/Decoders.h"
#include "bench/BenchSupport.h"
#include "testkit/Files.h"

using namespace archive;

namespace {

// The entries inflated: the one large entry, a source file of ordinary text, and a generated
// header of long repeated runs (many long matches).
struct InflateSubject {
  const char* Label;
  const char* Archive;
  const char* Entry;
};

constexpr InflateSubject Subjects[] = {
    {"big1.tar", "deflate-big1.zip", "big1.tar"},
    {"text-PPPort.pm", "deflate-mixed.zip", "usr/lib/x86_64-linux-gnu/perl/5.36.0/Devel/PPPort.pm"},
    {"text-charclass_invlists.h", "deflate-mixed.zip",
     "usr/lib/x86_64-linux-gnu/perl/5.36.0/CORE/charclass_invlists.h"},
};

// zlib's output chunk: large enough that its own window upkeep between calls stays small, small
// enough to stay in cache.
constexpr std::size_t ZlibChunk = 1 << 20;

// A raw inflate stream of zlib, made once and reset for every run.
class ZlibInflater {
 public:
  ZlibInflater() : Output(ZlibChunk) {
    if (inflateInit2(&Stream, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  }
  ~ZlibInflater() { inflateEnd(&Stream); }
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  // Inflates the stream read from the file at inputPath in pieces of 256 KB, writing the output to
  // the file at outputPath and keeping its CRC-32; false unless it ends properly.
  bool RunWithFiles(const std::string& inputPath, const std::string& outputPath,
                    std::uint64_t& produced, std::uint32_t& crc) {
    const int in = ::open(inputPath.c_str(), O_RDONLY);
    const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Bytes input(256 * 1024);
    inflateReset(&Stream);
    Stream.avail_in = 0;
    produced = 0;
    uLong running = 0;
    int status = Z_OK;
    while (status == Z_OK && in >= 0 && out >= 0) {
      if (Stream.avail_in == 0) {
        const ssize_t got = ::read(in, input.data(), input.size());
        if (got <= 0) break;
        Stream.next_in = input.data();
        Stream.avail_in = static_cast<uInt>(got);
      }
      Stream.next_out = Output.data();
      Stream.avail_out = static_cast<uInt>(Output.size());
      status = inflate(&Stream, Z_NO_FLUSH);
      const std::size_t chunk = Output.size() - Stream.avail_out;
      running = crc32(running, Output.data(), static_cast<uInt>(chunk));
      if (::write(out, Output.data(), chunk) != static_cast<ssize_t>(chunk)) break;
      produced += chunk;
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    crc = static_cast<std::uint32_t>(running);
    return status == Z_STREAM_END;
  }

  // Inflates the whole stream; false unless it ends properly. produced gets the output size and
  // crc the CRC-32 of the output when withCrc is set.
  bool Run(const Bytes& input, bool withCrc, std::uint64_t& produced, std::uint32_t& crc) {
    inflateReset(&Stream);
    Stream.next_in = const_cast<Bytef*>(input.data());
    Stream.avail_in = static_cast<uInt>(input.size());
    produced = 0;
    uLong running = 0;
    int status = Z_OK;
    while (status == Z_OK) {
      Stream.next_out = Output.data();
      Stream.avail_out = static_cast<uInt>(Output.size());
      status = inflate(&Stream, Z_NO_FLUSH);
      const std::size_t chunk = Output.size() - Stream.avail_out;
      if (withCrc) running = crc32(running, Output.data(), static_cast<uInt>(chunk));
      produced += chunk;
    }
    crc = static_cast<std::uint32_t>(running);
    return status == Z_STREAM_END;
  }

 private:
  z_stream Stream{};
  Bytes Output;
};

// The decode session's view of an entry of an archive in memory.
EntryData RunOf(const ZipEntry& entry) {
  EntryData run;
  run.DataOffset = static_cast<std::int64_t>(entry.DataOffset);
  run.CompressedSize = static_cast<std::int64_t>(entry.CompressedSize);
  run.UncompressedSize = static_cast<std::int64_t>(entry.UncompressedSize);
  run.Flags = entry.Flags;
  run.OutputLimit = static_cast<std::int64_t>(entry.UncompressedSize);
  return run;
}

// The entries of one method of an archive held in memory, each decoded by a decoder run of its
// own through one session, the output counted only.
struct EntriesInMemory {
  std::shared_ptr<const Bytes> File;
  std::uint16_t Method = archive::Method::Deflated;
  std::vector<EntryData> Runs;
  std::vector<std::uint32_t> Crcs;
  std::vector<Bytes> Streams;  // each entry's data, for zlib
  std::uint64_t Size = 0;      // uncompressed bytes of all of them
};

EntriesInMemory LoadEntries(const std::string& archive, std::uint16_t method) {
  EntriesInMemory entries;
  entries.File = std::make_shared<const Bytes>(ReadFileBytes(archive));
  entries.Method = method;
  const Bytes& file = *entries.File;
  for (const ZipEntry& entry : ReadZipEntries(archive)) {
    if (entry.Method != method) continue;
    entries.Runs.push_back(RunOf(entry));
    entries.Crcs.push_back(entry.Crc);
    entries.Streams.emplace_back(
        file.begin() + static_cast<std::ptrdiff_t>(entry.DataOffset),
        file.begin() + static_cast<std::ptrdiff_t>(entry.DataOffset + entry.CompressedSize));
    entries.Size += entry.UncompressedSize;
  }
  return entries;
}

// Decodes every entry once; false at the first wrong result or CRC-32.
std::function<bool()> DecodeEach(std::shared_ptr<const EntriesInMemory> entries) {
  auto session = std::make_shared<DecodeRun>();
  return [entries, session] {
    for (std::size_t i = 0; i < entries->Runs.size(); ++i) {
      const DecodeOutcome outcome =
          session->Decode(ArchiveSource::FromMemory(*entries->File), entries->Runs[i], OutputSink{},
                          entries->Method);
      if (outcome.Result != ResultOk || outcome.Crc != entries->Crcs[i]) return false;
    }
    return true;
  };
}

// libdeflate's whole-buffer decompressor, made once, with an output buffer reused for every
// stream (touched once before any timing: fresh memory is slow to fill on these machines).
class LibdeflateInflater {
 public:
  explicit LibdeflateInflater(std::size_t largestOutput)
      : Decompressor(libdeflate_alloc_decompressor()), Output(largestOutput) {
    if (!Decompressor) throw std::runtime_error("libdeflate_alloc_decompressor failed");
  }
  ~LibdeflateInflater() { libdeflate_free_decompressor(Decompressor); }
  LibdeflateInflater(const LibdeflateInflater&) = delete;
  LibdeflateInflater& operator=(const LibdeflateInflater&) = delete;

  // Decodes the whole stream; false unless it ends properly with exactly size bytes.
  bool Run(const Bytes& input, std::size_t size) {
    std::size_t produced = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress(Decompressor, input.data(), input.size(), Output.data(),
                                      std::min(size, Output.size()), &produced);
    benchmark::DoNotOptimize(Output.data());
    return result == LIBDEFLATE_SUCCESS && produced == size;
  }

  // The same, checking the output's CRC-32 as well (with zlib's crc32, outside any timing).
  bool RunChecked(const Bytes& input, std::size_t size, std::uint32_t crc) {
    return Run(input, size) &&
           crc32(0, Output.data(), static_cast<uInt>(size)) == static_cast<uLong>(crc);
  }

 private:
  libdeflate_decompressor* Decompressor;
  Bytes Output;
};

void RegisterSubject(const InflateSubject& subject, const BenchOptions& options,
                     const TempDir& scratch) {
  const std::string archive = options.Corpus + "/" + subject.Archive;
  ZipEntry entry;
  bool found = false;
  for (const ZipEntry& candidate : ReadZipDirectory(archive)) {
    if (candidate.Name == subject.Entry && candidate.Method == Method::Deflated) {
      entry = candidate;
      found = true;
    }
  }
  if (!found) {
    std::fprintf(stderr, "inflate: %s has no deflated entry %s; left out\n", archive.c_str(),
                 subject.Entry);
    return;
  }
  const auto data = std::make_shared<const Bytes>(ReadEntryData(archive, entry));
  const std::string inputPath = scratch.Write(std::string(subject.Label) + ".deflate", *data);
  const std::string name = std::string("inflate/") + subject.Label;
  const double minTime = entry.UncompressedSize > (64u << 20) ? 0.5 : 0.2;

  // One checked run of each side before any timing: a wrong result is reported, not timed.
  auto rig = std::make_shared<DecoderRig>(inputPath, options.Output, entry);
  std::uint32_t crc = 0;
  const ResultCode ours = rig->Run(crc);
  std::string oursError;
  if (ours != ResultOk) {
    oursError = "InflateEntry: " + ResultName(ours);
  } else if (crc != entry.Crc) {
    oursError = "InflateEntry: CRC-32 differs from the entry's";
  }
  auto zlib = std::make_shared<ZlibInflater>();
  std::uint64_t produced = 0;
  std::string zlibError;
  if (!zlib->Run(*data, true, produced, crc) || produced != entry.UncompressedSize ||
      crc != entry.Crc) {
    zlibError = "zlib inflate: wrong result";
  }

  const std::uint32_t expectedCrc = entry.Crc;
  const std::uint64_t size = entry.UncompressedSize;
  AddCheckedBenchmark(name, "ours", oursError, size,
                      [rig, expectedCrc] {
                        std::uint32_t crc = 0;
                        return rig->Run(crc) == ResultOk && crc == expectedCrc;
                      })
      ->MinTime(minTime)
      ->Unit(benchmark::kMillisecond);

  // The same stream from the archive in memory, the output counted only, against libdeflate.
  auto memory = std::make_shared<EntriesInMemory>();
  memory->File = std::make_shared<const Bytes>(ReadFileBytes(archive));
  memory->Runs.push_back(RunOf(entry));
  memory->Crcs.push_back(entry.Crc);
  memory->Size = entry.UncompressedSize;
  const std::function<bool()> decodeInMemory = DecodeEach(memory);
  AddCheckedBenchmark(name, "ours:memory", decodeInMemory() ? "" : "InflateEntry: wrong result",
                      size, decodeInMemory)
      ->MinTime(minTime)
      ->Unit(benchmark::kMillisecond);
  auto libdeflate = std::make_shared<LibdeflateInflater>(size);
  AddCheckedBenchmark(
      name, "libdeflate",
      libdeflate->RunChecked(*data, size, expectedCrc) ? "" : "libdeflate: wrong result", size,
      [libdeflate, data, size] { return libdeflate->Run(*data, size); })
      ->MinTime(minTime)
      ->Unit(benchmark::kMillisecond);
  for (const bool withCrc : {false, true}) {
    AddCheckedBenchmark(name, withCrc ? "zlib+crc32" : "zlib", zlibError, size,
                        [zlib, data, withCrc] {
                          std::uint64_t produced = 0;
                          std::uint32_t crc = 0;
                          const bool ended = zlib->Run(*data, withCrc, produced, crc);
                          benchmark::DoNotOptimize(crc);
                          return ended;
                        })
        ->MinTime(minTime)
        ->Unit(benchmark::kMillisecond);
  }
  const std::string outputPath = options.Output;
  AddCheckedBenchmark(name, "zlib+crc32+io", zlibError, size,
                      [zlib, inputPath, outputPath, expectedCrc] {
                        std::uint64_t produced = 0;
                        std::uint32_t crc = 0;
                        return zlib->RunWithFiles(inputPath, outputPath, produced, crc) &&
                               crc == expectedCrc;
                      })
      ->MinTime(minTime)
      ->Unit(benchmark::kMillisecond);
}

// libdeflate over every entry of the set, each stream into the reused buffer; false at the
// first wrong result. checkCrc also compares each output's CRC-32 (for the run before timing).
std::function<bool()> LibdeflateEach(std::shared_ptr<const EntriesInMemory> entries,
                                     bool checkCrc) {
  std::size_t largest = 0;
  for (const EntryData& run : entries->Runs)
    largest = std::max(largest, static_cast<std::size_t>(run.UncompressedSize));
  auto libdeflate = std::make_shared<LibdeflateInflater>(largest);
  return [entries, libdeflate, checkCrc] {
    for (std::size_t i = 0; i < entries->Streams.size(); ++i) {
      const auto size = static_cast<std::size_t>(entries->Runs[i].UncompressedSize);
      if (checkCrc ? !libdeflate->RunChecked(entries->Streams[i], size, entries->Crcs[i])
                   : !libdeflate->Run(entries->Streams[i], size)) {
        return false;
      }
    }
    return true;
  };
}

// Many small entries: every deflated entry of deflate-many.zip (20,000 text files of 0.2 to 4 KB)
// in turn, each a decoder run of its own over the archive in memory, the output counted only;
// against zlib's raw inflate of each entry with crc32. What sets the pace here is the cost of
// each entry and block (starting a run, reading a block header, building its tables) besides the
// symbols.
void RegisterManySmallEntries(const BenchOptions& options) {
  const auto entries = std::make_shared<const EntriesInMemory>(
      LoadEntries(options.Corpus + "/deflate-many.zip", Method::Deflated));
  const std::function<bool()> decodeAll = DecodeEach(entries);
  auto zlib = std::make_shared<ZlibInflater>();
  auto inflateAll = [zlib, entries] {
    for (std::size_t i = 0; i < entries->Streams.size(); ++i) {
      std::uint64_t produced = 0;
      std::uint32_t crc = 0;
      if (!zlib->Run(entries->Streams[i], true, produced, crc) || crc != entries->Crcs[i]) {
        return false;
      }
    }
    return true;
  };
  // One checked run of each side before any timing.
  const std::string oursError = decodeAll() ? "" : "InflateEntry: wrong result";
  const std::string zlibError = inflateAll() ? "" : "zlib inflate: wrong result";
  AddCheckedBenchmark("inflate/many-small", "ours", oursError, entries->Size, decodeAll)
      ->Unit(benchmark::kMillisecond);
  AddCheckedBenchmark("inflate/many-small", "zlib+crc32", zlibError, entries->Size, inflateAll)
      ->Unit(benchmark::kMillisecond);
  const std::string libdeflateError =
      LibdeflateEach(entries, true)() ? "" : "libdeflate: wrong result";
  AddCheckedBenchmark("inflate/many-small", "libdeflate", libdeflateError, entries->Size,
                      LibdeflateEach(entries, false))
      ->Unit(benchmark::kMillisecond);
}

// Every entry of the method in an archive of the methods corpus, one after the other, each a
// decoder run of its own over the archive in memory, the output counted only.
// With libdeflate beside ours where the method is deflate.
void RegisterMethodArchive(const std::string& subject, const std::string& archive,
                           std::uint16_t method) {
  const auto entries = std::make_shared<const EntriesInMemory>(LoadEntries(archive, method));
  const std::function<bool()> decodeAll = DecodeEach(entries);
  const std::string error = entries->Runs.empty() ? "no entry of the method"
                            : decodeAll()         ? ""
                                                  : "wrong result";
  AddCheckedBenchmark(subject, "ours", error, entries->Size, decodeAll)
      ->MinTime(0.5)
      ->Unit(benchmark::kMillisecond);
  if (method != archive::Method::Deflated || entries->Runs.empty()) return;
  const std::string libdeflateError =
      LibdeflateEach(entries, true)() ? "" : "libdeflate: wrong result";
  AddCheckedBenchmark(subject, "libdeflate", libdeflateError, entries->Size,
                      LibdeflateEach(entries, false))
      ->MinTime(0.5)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterInflateBenchmarks(const BenchOptions& options, const TempDir& scratch) {
  for (const InflateSubject& subject : Subjects) {
    try {
      RegisterSubject(subject, options, scratch);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "inflate: %s (make the archives with bench/make_corpus.sh %s)\n",
                   error.what(), options.Corpus.c_str());
    }
  }
  try {
    RegisterManySmallEntries(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "inflate: %s (make the archives with bench/make_corpus.sh %s)\n",
                 error.what(), options.Corpus.c_str());
  }
  const std::string methods = options.Corpus + "/methods/";
  try {
    RegisterMethodArchive("inflate/7zz-deflate:methods", methods + "methods-deflate.zip",
                          Method::Deflated);
    RegisterMethodArchive("inflate64/7zz-deflate64:methods", methods + "methods-deflate64.zip",
                          Method::Deflate64);
  } catch (const std::exception& error) {
    std::fprintf(stderr,
                 "inflate: %s (make the archives with bench/make_methods_corpus.py %s %s)\n",
                 error.what(), options.Corpus.c_str(), methods.c_str());
  }
}
