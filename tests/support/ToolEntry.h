// Entries of the archives that other tools made at test time (tests/data/make_tool_archives.py),
// read the way an extraction reads them: the central directory's record (from directory.tsv)
// says where the local header lies and how much data follows it; the local header gives the
// fields the entry is decoded with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

struct ToolEntry {
  std::string Name;
  // From the local header
  std::uint16_t Flags;
  std::uint16_t Method;
  std::uint32_t DosDateTime;  // time in the low 16 bits, date in the high 16 bits
  std::uint32_t Crc;          // 0 when a data descriptor carries it
  Bytes Extra;                // the extra field
  // From the central directory
  std::uint32_t UncompressedSize;
  Bytes Data;  // the entry's data as stored: the compressed size's bytes behind the local header
};

// Every entry of one archive of the tool data, in directory order. Adds a test failure when the
// archive is not listed.
std::vector<ToolEntry> ToolArchiveEntries(const std::string& archive);

// The source file an entry was made from.
Bytes ToolSource(const std::string& name);
