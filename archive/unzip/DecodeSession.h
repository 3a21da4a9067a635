// One run of a decoder over one entry's compressed data. This is the one place that prepares
// the stream state for a decoder, picks the decoder of a method and collects the outcome; the
// extraction driver, the tests, the fuzz targets and the benchmarks all decode through it:
//
//   BeginEntryInput(state, source, offset, expected)   input at the archive, nothing read yet
//   ... the driver reads the local header through it (ReadArchive) ...
//   StartDecoding(state, entry, sink)                 input at the data, CRC started, output begun
//   ResultCode result = DecodeEntryData(state, method)  the decoder of the method
//   DecodeOutcome outcome = FinishDecoding(state, result)  what is pending written, CRC final
//
// The state needs its working buffers (WorkingBuffers::LendTo). DecodeRun bundles the steps
// with a stream state and buffers of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "archive/packdefs.h"
#include "archive/source/ArchiveReader.h"
#include "archive/unzip/StreamState.h"
#include "archive/unzip/WorkingBuffers.h"
#include "platform/FileIo.h"

namespace archive {

// Where an entry's compressed bytes come from: an archive file held open, the reader of an archive
// of several files or of a stream or, without either, an archive in memory.
struct ArchiveSource {
  platform::FileHandle File = platform::NoFile;
  ArchiveReader* Reader = nullptr;
  std::span<const std::uint8_t> Memory;
  // Names the file's contents as they were when they were read: while two entries' sources have
  // the same token, not 0, what the read-ahead took in for the one serves the next one too. 0:
  // each entry reads afresh.
  std::uint64_t Contents = 0;

  static ArchiveSource FromFile(platform::FileHandle file, std::uint64_t contents = 0) {
    return {file, nullptr, {}, contents};
  }
  static ArchiveSource FromReader(ArchiveReader& reader, std::uint64_t contents = 0) {
    return {platform::NoFile, &reader, {}, contents};
  }
  static ArchiveSource FromMemory(std::span<const std::uint8_t> bytes) {
    return {platform::NoFile, nullptr, bytes, 0};
  }
};

// Where the output goes: a file or, without one, a buffer in memory it is appended to. With
// neither it is only counted, its CRC-32 kept.
struct OutputSink {
  platform::FileHandle File = platform::NoFile;
  std::vector<std::uint8_t>* Memory = nullptr;

  static OutputSink ToFile(platform::FileHandle file) { return {file, nullptr}; }
  static OutputSink ToMemory(std::vector<std::uint8_t>& bytes) {
    return {platform::NoFile, &bytes};
  }
};

// What a decoder run needs to know of its entry.
struct EntryData {
  std::int64_t DataOffset = 0;        // first byte of the compressed data in the archive
  std::int64_t CompressedSize = 0;    // or UnknownSize
  std::int64_t UncompressedSize = 0;  // or UnknownSize
  std::uint16_t Flags = 0;            // general purpose flags
  // Bytes from DataOffset that the input may use at most: up to the next entry's local header
  // or the central directory.
  std::int64_t Span = std::numeric_limits<std::int64_t>::max();
  std::int64_t OutputLimit = NoOutputLimit;  // the most output the entry may make
};

struct DecodeOutcome {
  ResultCode Result;
  std::uint32_t Crc;          // CRC-32 of everything the decoder put out
  std::int64_t ConsumedBits;  // bits of the entry's data the decoder took
};

// Points the input at the archive, at offset; expected is how many bytes from there are likely to
// be read. Nothing is read yet; bytes the read-ahead holds from the entry before stay there where
// both sources have the same Contents.
void BeginEntryInput(StreamState& state, const ArchiveSource& source, std::int64_t offset,
                     std::int64_t expected);

// Takes the input on to the entry's data and prepares the rest of a run, as every decoder
// expects it: sizes and flags set, nothing read of the data yet, CRC started, output begun.
void StartDecoding(StreamState& state, const EntryData& entry, const OutputSink& sink);

// Runs the decoder of the method; ResultNotSupported for a method without one. The one place
// where a method number picks a decoder.
ResultCode DecodeEntryData(StreamState& state, std::uint16_t method);

// Writes out what is pending and completes the CRC. The result is the decoder's, unless the
// output could not be written (ResultWriteError) or would have grown beyond its limit
// (ResultFormatError). The bit input stays where the decoder left it, for a data descriptor.
DecodeOutcome FinishDecoding(StreamState& state, ResultCode result);

// Bits of the entry's data consumed so far, from where the bit input stands.
std::int64_t ConsumedBits(const StreamState& state);

// A decoder run with a stream state and working buffers of its own, for tests, fuzz targets and
// benchmarks. Without fast paths there is no read-ahead and no write-behind: the decoders read
// block by block and decode the exact way only.
class DecodeRun {
 public:
  // Throws std::bad_alloc when the buffers cannot be had.
  explicit DecodeRun(bool fastPaths = true);
  ~DecodeRun();
  DecodeRun(const DecodeRun&) = delete;
  DecodeRun& operator=(const DecodeRun&) = delete;

  // Decodes the entry with its method's decoder, or with the given decoding routine.
  DecodeOutcome Decode(const ArchiveSource& source, const EntryData& entry, const OutputSink& sink,
                       std::uint16_t method);
  DecodeOutcome Decode(const ArchiveSource& source, const EntryData& entry, const OutputSink& sink,
                       const std::function<ResultCode(StreamState&)>& decoder);

  // The state as the last run left it.
  StreamState& State() { return *TheState; }

 private:
  std::unique_ptr<StreamState> TheState;
  WorkingBuffers Buffers;
};

}  // namespace archive
