// The limits that keep an archive's entries to bytes of their own, on arbitrary layouts: the
// input is a directory offset, then records of a local header offset, the header's length, the
// declared data size and whether a local header really stands at the offset. An entry is
// extracted only when its header stands there, no other record leads to it, and its header and
// data leave what the others claim alone, as the driver checks; the entries let through must
// never share a byte or reach into the directory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "archive/ByteOrder.h"
#include "archive/EntryLimits.h"
#include "archive/packdefs.h"
#include "archive/source/ArchiveReader.h"

using namespace archive;

namespace {

// An archive that holds a local header signature at the given offsets and zeros elsewhere.
class HeadersAt : public ArchiveReader {
 public:
  explicit HeadersAt(std::set<std::int64_t> offsets) : Offsets(std::move(offsets)) {}
  std::int32_t ReadAt(void* buffer, std::int32_t count, std::int64_t offset) override {
    std::memset(buffer, 0, static_cast<std::size_t>(count));
    if (count == 4 && Offsets.count(offset)) {
      const std::uint8_t signature[4] = {'P', 'K', 3, 4};
      std::memcpy(buffer, signature, 4);
    }
    return count;
  }
  std::int64_t Size() override { return INT64_MAX; }

 private:
  std::set<std::int64_t> Offsets;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t RecordSize = 4 + 2 + 4 + 1;
  if (size < 4) return 0;
  const std::int64_t directory = ReadU32(data);
  EntryLimits limits;
  limits.NoteDirectoryOffset(static_cast<std::uint64_t>(directory));
  std::vector<ListedEntry> entries;
  std::vector<std::int64_t> ends;  // where each entry's header and data end
  std::set<std::int64_t> headers;
  for (std::size_t at = 4; at + RecordSize <= size; at += RecordSize) {
    const std::uint32_t offset = ReadU32(data + at);
    const std::int64_t headerLength = LocalHeader::Size + ReadU16(data + at + 4);
    const std::uint32_t declared = ReadU32(data + at + 6);
    if (data[at + 10] & 1) headers.insert(offset);
    entries.push_back(ListedEntry{"", offset, declared, 0});
    limits.AppendEntry(entries.back());
    ends.push_back(offset + headerLength + declared);
  }
  HeadersAt archive(headers);
  limits.Prepare(archive);

  struct Span {
    std::int64_t Begin, End;
  };
  std::vector<Span> accepted;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto offset = static_cast<std::int64_t>(limits.HeaderOffsetOf(i));
    if (headers.count(offset) && !limits.IsRefused(limits.HeaderOffsetOf(i)) &&
        limits.FirstClaimed(offset + 1, ends[i]) == ends[i]) {
      accepted.push_back({offset, ends[i]});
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
