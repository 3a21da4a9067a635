// Helpers shared by the engine tests: a bit writer for crafted compressed streams, a harness that
// runs one decoder on given bytes, decryption in pieces, a time zone for one scope, the tree below
// a directory and names for parameterised tests. Bytes, files and temporary directories come from
// the testkit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "archive/packdefs.h"
#include "archive/unzip/DecodeSession.h"
#include "testkit/Bytes.h"
#include "testkit/Files.h"
#include "testkit/TempDir.h"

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
// The same with the decoder that the method's number picks (DecodeEntryData).
DecoderOutcome RunDecoder(const DecoderInput& input, std::uint16_t method);

// Runs a command of another tool through the shell (xz, zstd, python3), with input on its standard
// input, and returns what it writes to its standard output. Throws std::runtime_error when the
// command fails.
Bytes ToolOutput(const std::string& command, const Bytes& input);

// Decrypts data in place in pieces of changing sizes, as an extraction hands them over: single
// bytes, pieces across 16-byte blocks and across batches of key stream, several kilobytes.
template <class Cipher>
void DecryptInPieces(Cipher& cipher, std::span<std::uint8_t> data) {
  static constexpr std::size_t pieces[] = {1, 15, 16, 17, 4095, 4097, 3, 8000};
  std::size_t done = 0;
  for (std::size_t i = 0; done < data.size(); ++i) {
    const std::size_t n = std::min(pieces[i % std::size(pieces)], data.size() - done);
    cipher.Decrypt(data.subspan(done, n));
    done += n;
  }
}

// Sets the time zone (TZ) for one scope and puts the old one back, also when an assertion fails.
class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* zone);
  ~TimeZoneScope();
  TimeZoneScope(const TimeZoneScope&) = delete;
  TimeZoneScope& operator=(const TimeZoneScope&) = delete;

 private:
  std::optional<std::string> Saved;
};

// Every path below root, relative, with a trailing '/' for directories; empty when root does not
// exist.
std::set<std::string> TreeOf(const std::filesystem::path& root);

// A parameterised test's name made of a description: its words joined, each begun with a capital
// ("a fifth widening fails" becomes AFifthWideningFails).
std::string CamelCaseName(std::string_view description);
// A parameterised test's name made of a file name: every character but letters and digits
// becomes '_' ("infozip-l1.zip" becomes infozip_l1_zip).
std::string IdentifierName(std::string_view fileName);
