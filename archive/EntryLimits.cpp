#include "archive/EntryLimits.h"

#include <algorithm>
#include <limits>

namespace archive {

void EntryLimits::AppendEntry(const ListedEntry& entry) {
  Offsets.push_back(entry.LocalHeaderOffset);
  Sorted = false;
}

std::int64_t EntryLimits::LimitOf(std::uint64_t headerOffset) {
  if (!Sorted) {
    std::sort(Offsets.begin(), Offsets.end());
    Sorted = true;
  }
  // The entry's own offset is found once; a second one is another record on the same header.
  const auto at = std::lower_bound(Offsets.begin(), Offsets.end(), headerOffset);
  const auto next = at == Offsets.end() ? at : at + 1;
  const std::uint64_t limit =
      std::min(next == Offsets.end() ? DirectoryOffset : *next, DirectoryOffset);
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace archive
