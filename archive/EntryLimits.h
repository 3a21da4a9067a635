// Where the entries of an archive must end so that no two of them share bytes. Entries that
// overlap, or many central records on one local header, would let a small archive extract to any
// size; other tools refuse them too.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/LineList.h"

namespace archive {

// For each entry, the offset in the archive that its local header and data may not pass: the
// nearest header offset of another entry at or behind its own, or the start of the central
// directory, whichever comes first. An entry that shares its header with another one, or whose
// header lies in or behind the directory, gets a limit at or before its header, so nothing of it
// fits.
std::vector<std::int64_t> EntryDataLimits(const std::vector<ListedEntry>& entries,
                                          std::int64_t directoryOffset);

}  // namespace archive
