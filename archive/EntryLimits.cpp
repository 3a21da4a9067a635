#include "archive/EntryLimits.h"

#include <algorithm>
#include <limits>

#include "archive/ByteOrder.h"
#include "archive/packdefs.h"

namespace archive {

namespace {

bool LocalHeaderAt(ArchiveReader& archive, std::uint64_t offset) {
  std::uint8_t signature[4];
  return offset <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
         archive.ReadAt(signature, sizeof signature, static_cast<std::int64_t>(offset)) == 4 &&
         ReadU32(signature) == LocalHeaderSignature;
}

}  // namespace

void EntryLimits::AppendEntry(const ListedEntry& entry) {
  // The recorded offsets are kept only once they differ from the corrected ones.
  if (entry.RecordedHeaderOffset != entry.LocalHeaderOffset && !Shifted) {
    Shifted = true;
    Recorded = Offsets;
  }
  Offsets.push_back(entry.LocalHeaderOffset);
  Declared += entry.UnpackedSize;
  if (Shifted) Recorded.push_back(entry.RecordedHeaderOffset);
}

void EntryLimits::Prepare(ArchiveReader& archive) {
  Archive = &archive;
  // Offsets moved for data in front, or for bytes missing there, fit most archives; an entry
  // whose writer counted right keeps its recorded one.
  if (Shifted) {
    for (std::size_t i = 0; i < Offsets.size(); ++i) {
      if (Offsets[i] != Recorded[i] && !LocalHeaderAt(archive, Offsets[i]) &&
          LocalHeaderAt(archive, Recorded[i])) {
        Offsets[i] = Recorded[i];
      }
    }
    Recorded.clear();
    Recorded.shrink_to_fit();
  }
  Sorted = Offsets;
  std::sort(Sorted.begin(), Sorted.end());
  Looked = std::make_unique<std::atomic<Header>[]>(Sorted.size());
  for (std::size_t i = 0; i < Sorted.size(); ++i)
    Looked[i].store(Header::Unknown, std::memory_order_relaxed);
}

bool EntryLimits::IsRefused(std::uint64_t headerOffset) const {
  if (headerOffset >= DirectoryOffset) return true;
  const auto [first, last] = std::equal_range(Sorted.begin(), Sorted.end(), headerOffset);
  return last - first > 1;
}

bool EntryLimits::HeaderStandsAt(std::size_t index) {
  Header header = Looked[index].load(std::memory_order_relaxed);
  if (header == Header::Unknown) {
    header = Archive && LocalHeaderAt(*Archive, Sorted[index]) ? Header::Stands : Header::Missing;
    Looked[index].store(header, std::memory_order_relaxed);
  }
  return header == Header::Stands;
}

std::int64_t EntryLimits::FirstClaimed(std::int64_t from, std::int64_t to) {
  if (from >= to) return to;
  const std::int64_t directory = static_cast<std::int64_t>(
      std::min<std::uint64_t>(DirectoryOffset, std::numeric_limits<std::int64_t>::max()));
  const std::int64_t end = std::min(to, std::max(directory, from));
  auto at = std::lower_bound(Sorted.begin(), Sorted.end(), static_cast<std::uint64_t>(from));
  for (; at != Sorted.end() && *at < static_cast<std::uint64_t>(end); ++at) {
    if (HeaderStandsAt(static_cast<std::size_t>(at - Sorted.begin()))) {
      return static_cast<std::int64_t>(*at);
    }
  }
  return end;
}

}  // namespace archive
