// What the benchmark programs share: a rig that runs the engine's decoder of an entry's method on
// its compressed data through a decode session, and the registration of benchmarks. The entries
// of an archive come from testkit/ZipReader.h, the scratch directory from testkit/TempDir.h.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/packdefs.h"
#include "archive/unzip/DecodeSession.h"
#include "platform/FileIo.h"
#include "testkit/Bytes.h"
#include "testkit/TempDir.h"
#include "testkit/ZipReader.h"

// Where the benchmarks find their inputs and put their files.
struct BenchOptions {
  std::string Corpus;   // the archives of make_corpus.sh
  std::string Legacy;   // the legacy-method fixtures (tests/data/legacy)
  std::string Scratch;  // a tmpfs directory for the decoders' input files
  std::string Output;   // where the decoders write: /dev/null or a file on tmpfs
};

// Runs the decoder of an entry's method on its compressed data, the whole of inputPath, through
// a decode session of its own, creating outputPath anew for every run, as the driver creates
// each file.
class DecoderRig {
 public:
  DecoderRig(const std::string& inputPath, const std::string& outputPath, const ZipEntry& entry);
  ~DecoderRig();
  DecoderRig(const DecoderRig&) = delete;
  DecoderRig& operator=(const DecoderRig&) = delete;

  // Decodes the entry once. Returns the decoder's result, or ResultWriteError when the output
  // cannot be created; crc receives the CRC-32 of what was written.
  archive::ResultCode Run(std::uint32_t& crc);

 private:
  std::string OutputPath;
  ZipEntry Entry;
  platform::FileHandle Input;
  archive::DecodeRun Session;
};

// A short text for a result code, for the messages of a skipped benchmark.
std::string ResultName(archive::ResultCode result);

// Registers a benchmark named "SUBJECT/IMPLEMENTATION" (such as "crc32/4KB/zlib") and notes the
// name, so that the summary can list the subjects in the order they were registered and put
// the implementations of one subject side by side.
benchmark::internal::Benchmark* AddBenchmark(const std::string& subject,
                                             const std::string& implementation,
                                             std::function<void(benchmark::State&)> function);

// Registers a benchmark whose timed loop calls runOnce and counts bytesPerRun for each call. It
// is skipped with setupError when that is not empty (a checked run before the timing failed), and
// stops with an error when runOnce returns false.
benchmark::internal::Benchmark* AddCheckedBenchmark(const std::string& subject,
                                                    const std::string& implementation,
                                                    const std::string& setupError,
                                                    std::uint64_t bytesPerRun,
                                                    std::function<bool()> runOnce);

// The subjects in registration order.
const std::vector<std::string>& RegisteredSubjects();

// Registration of each group of benchmarks; the ones whose input is missing are reported on
// standard error and left out, so that the other groups still run.
void RegisterCrcBenchmarks();
void RegisterInflateBenchmarks(const BenchOptions& options, const TempDir& scratch);
void RegisterLegacyBenchmarks(const BenchOptions& options, const TempDir& scratch);
void RegisterEncryptionBenchmarks(const BenchOptions& options, const TempDir& scratch);
