// Where the entries of an archive must end so that no two of them share bytes. Entries that
// overlap, or many central records on one local header, would let a small archive extract to any
// size; other tools refuse them too.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/LineList.h"

namespace archive {

// Filled by a names-only listing of the archive (the local header offsets of its entries and
// where its central directory starts), then asked for each entry's limit. It keeps the offsets
// alone, 8 bytes an entry.
class EntryLimits : public LineList {
 public:
  void AppendLine(std::string_view) override {}
  void AppendEntry(const ListedEntry& entry) override;
  void NoteDirectoryOffset(std::uint64_t offset) override { DirectoryOffset = offset; }

  // True when the listing gave no entry.
  bool Empty() const { return Offsets.empty(); }

  // The offset in the archive that the local header and data of the entry whose header lies at
  // headerOffset may not pass: the nearest header offset of another entry at or behind its own,
  // or the start of the central directory, whichever comes first. An entry that shares its header
  // with another one, or whose header lies in or behind the directory, gets a limit at or before
  // its header, so nothing of it fits.
  std::int64_t LimitOf(std::uint64_t headerOffset);

 private:
  std::vector<std::uint64_t> Offsets;
  std::uint64_t DirectoryOffset = 0;
  bool Sorted = false;
};

}  // namespace archive
