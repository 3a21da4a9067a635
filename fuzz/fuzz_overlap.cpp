// The limits that keep an archive's entries to bytes of their own, on arbitrary layouts: the
// input is a directory offset, then records of a local header offset, the header's length and
// the declared data size. An entry is extracted only when its header and data end at its limit,
// as the driver checks; the entries let through must never share a byte or reach into the
// directory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/ByteOrder.h"
#include "archive/EntryLimits.h"
#include "archive/packdefs.h"

using namespace archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t RecordSize = 4 + 2 + 4;
  if (size < 4) return 0;
  const std::int64_t directory = ReadU32(data);
  EntryLimits limits;
  limits.NoteDirectoryOffset(static_cast<std::uint64_t>(directory));
  std::vector<ListedEntry> entries;
  std::vector<std::int64_t> ends;  // where each entry's header and data end
  for (std::size_t at = 4; at + RecordSize <= size; at += RecordSize) {
    const std::uint32_t offset = ReadU32(data + at);
    const std::int64_t headerLength = LocalHeader::Size + ReadU16(data + at + 4);
    const std::uint32_t declared = ReadU32(data + at + 6);
    entries.push_back(ListedEntry{"", offset, declared, 0});
    limits.AppendEntry(entries.back());
    ends.push_back(offset + headerLength + declared);
  }

  struct Span {
    std::int64_t Begin, End;
  };
  std::vector<Span> accepted;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (ends[i] <= limits.LimitOf(entries[i].LocalHeaderOffset)) {
      accepted.push_back({static_cast<std::int64_t>(entries[i].LocalHeaderOffset), ends[i]});
    }
  }
  std::sort(accepted.begin(), accepted.end(),
            [](const Span& a, const Span& b) { return a.Begin < b.Begin; });
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (accepted[i].End > directory) std::abort();
    if (i > 0 && accepted[i].Begin < accepted[i - 1].End) std::abort();
  }
  return 0;
}
