#include "archive/EntryLimits.h"

#include <algorithm>

namespace archive {

std::vector<std::int64_t> EntryDataLimits(const std::vector<ListedEntry>& entries,
                                          std::int64_t directoryOffset) {
  std::vector<std::int64_t> offsets;
  offsets.reserve(entries.size());
  for (const ListedEntry& entry : entries)
    offsets.push_back(entry.LocalHeaderOffset);
  std::sort(offsets.begin(), offsets.end());

  std::vector<std::int64_t> limits;
  limits.reserve(entries.size());
  for (const ListedEntry& entry : entries) {
    const std::int64_t own = entry.LocalHeaderOffset;
    // The entry's own offset is found once; a second one is another record on the same header.
    const auto at = std::lower_bound(offsets.begin(), offsets.end(), own);
    const auto next = at + 1;
    const std::int64_t limit = next == offsets.end() ? directoryOffset : *next;
    limits.push_back(std::min(limit, directoryOffset));
  }
  return limits;
}

}  // namespace archive
