// Helpers shared by the engine tests: temporary directories, whole-file reads and writes, a bit
// writer for crafted compressed streams and a harness that runs one decoder on given bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/packdefs.h"
#include "archive/unzip/DecodeSession.h"

using Bytes = std::vector<std::uint8_t>;

// A fresh directory below the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return Root; }
  std::string operator/(const std::string& name) const { return (Root / name).string(); }

 private:
  std::filesystem::path Root;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> data);
Bytes ToBytes(std::string_view text);

// CRC-32 of data, computed one table step per byte.
std::uint32_t Crc32Of(std::span<const std::uint8_t> data);

// Writes a bit stream lowest bit first, as the decoders read it.
class BitWriter {
 public:
  // value's count low bits, lowest first.
  BitWriter& Bits(std::uint32_t value, int count);
  // A prefix code of the given length, its first (most significant) bit first.
  BitWriter& Code(std::uint32_t code, int length);
  BitWriter& AlignToByte();
  // The stream, the last byte filled up with zero bits.
  Bytes Finish() const;
  std::size_t BitLength() const { return Count; }

 private:
  Bytes Data;
  std::size_t Count = 0;
};

// What a decoder sees of one entry.
struct DecoderInput {
  Bytes Data;                        // the entry's compressed data
  Bytes Trailing;                    // what follows it in the archive file
  std::int32_t CompressedSize = -1;  // -1: the size of Data
  std::int32_t UncompressedSize = 0;
  std::uint16_t EntryFlags = 0;
  // The input through the read-ahead and the output through the write-behind, as the driver sets
  // them up, so that the fast loops may run; false decodes block by block the exact way only.
  bool ReadAhead = true;
};

struct DecoderOutcome {
  archive::ResultCode Result;
  Bytes Output;       // everything the decoder wrote
  std::uint32_t Crc;  // CRC-32 of the output, as the driver would compare it
  std::unique_ptr<archive::StreamState> State;  // the stream state as the decoder left it
};

using Decoder = std::function<archive::ResultCode(archive::StreamState&)>;

// Runs the decoder on the data through a decode session of its own, the archive and the output
// in memory, and collects what it wrote.
DecoderOutcome RunDecoder(const DecoderInput& input, const Decoder& decoder);
