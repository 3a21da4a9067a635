// Reads the entries of an archive as the engine finds them: the central directory walked with
// the engine's own reader (archive/ZipRead.h), each local header read at the offset its record
// gives, through the record layouts of archive/packdefs.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/Bytes.h"

struct ZipEntry {
  // From the central record, as the directory walk hands it out
  std::string Name;  // UTF-8, '/' separators
  std::uint16_t Method = 0;
  std::uint16_t Flags = 0;
  std::uint32_t DosDateTime = 0;  // time in the low 16 bits, date in the high 16 bits
  std::uint32_t Crc = 0;
  std::uint64_t CompressedSize = 0;  // from the ZIP64 block where the record has one
  std::uint64_t UncompressedSize = 0;
  std::uint64_t LocalHeaderOffset = 0;  // from the start of the file

  // From the local header
  struct {
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint32_t DosDateTime = 0;
    std::uint32_t Crc = 0;  // 0 when a data descriptor carries it
    Bytes Extra;            // the local extra field
  } Local;
  std::uint64_t DataOffset = 0;  // first byte of the data, behind the local name and extra field

  Bytes Data;  // the data as stored, CompressedSize bytes from DataOffset (not ReadZipDirectory)
};

// Every entry of the archive in directory order, with its data. Throws std::runtime_error when
// the archive cannot be opened or walked to its end record, or when a local header is missing or
// its entry's data runs past the end of the file.
std::vector<ZipEntry> ReadZipEntries(const std::string& path);

// The same without the data, for archives too large to hold in memory.
std::vector<ZipEntry> ReadZipDirectory(const std::string& path);

// The entry's data as stored: CompressedSize bytes from DataOffset.
Bytes ReadEntryData(const std::string& path, const ZipEntry& entry);

// The first entry of that name, with its data. Throws std::runtime_error when there is none.
ZipEntry FindZipEntry(const std::string& path, const std::string& name);
