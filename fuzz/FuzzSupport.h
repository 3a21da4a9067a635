// What the fuzz targets share: a scratch directory, archives made of one entry around the bytes
// the fuzzer gives, and a cap on what an extraction may write, so that a decompression bomb
// fails with a write error instead of filling the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "archive/PasswordSource.h"

// Bytes all writes of one run may put out together.
inline constexpr std::int64_t FuzzWriteCap = 1 << 20;

// Writes the bytes to a file of that name in the process's scratch directory (on tmpfs where
// there is one, removed at exit) and returns its path.
std::string WriteScratchFile(const std::string& name, std::span<const std::uint8_t> bytes);

// An entry's compressed data as a fuzzer gives it: one byte of options, four bytes of
// uncompressed size, then the data.
struct FuzzEntryInput {
  std::uint8_t Options;  // OptionVariant and OptionSizesDeferred
  std::uint32_t UncompressedSize;
  std::span<const std::uint8_t> Data;
};
inline constexpr std::uint8_t OptionVariant = 3;        // the variant of the method
inline constexpr std::uint8_t OptionSizesDeferred = 4;  // sizes and CRC left to a descriptor
bool SplitEntryInput(std::span<const std::uint8_t> input, FuzzEntryInput& entry);

// Extracts a one-entry archive with the given method and flags around the data through the
// same path as the program (names-only listing, then the entry extraction driver), with every
// write capped, and removes what it wrote.
void ExtractOneEntry(std::uint16_t method, std::uint16_t flags, const FuzzEntryInput& entry);

// Extracts the file as an archive read from a stream (by its local headers, forward only) with
// the write cap, and removes what it wrote.
void ExtractStreamCapped(const std::string& path);

// Extracts a whole archive file with the write cap, and removes what it wrote; encrypted entries
// with the passwords given, if any.
void ExtractArchiveCapped(const std::string& archive, archive::PasswordSource* passwords = nullptr);
