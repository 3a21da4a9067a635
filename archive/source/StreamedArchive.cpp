#include "archive/source/StreamedArchive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace archive {

namespace {
constexpr std::int32_t ReadPiece = 256 * 1024;  // bytes asked of the stream at once
}  // namespace

StreamedArchive::StreamedArchive(platform::FileHandle stream)
    : Stream(stream), Buffer(new (std::nothrow) std::uint8_t[BufferSize]) {
  Failed = !Buffer;
}

std::int32_t StreamedArchive::ReadAt(void* buffer, std::int32_t count, std::int64_t offset) {
  if (count < 0 || offset < Start) return -1;
  if (count == 0 || offset > std::numeric_limits<std::int64_t>::max() - count) return 0;
  const std::int64_t end = offset + count;
  while (Start + Held < end && !AtEnd && !Failed) {
    if (Held == BufferSize) {
      // Room for more: the bytes more than HistorySize before the offset asked for go.
      const std::int64_t keepFrom = std::max(Start, std::min(offset, Start + Held) - HistorySize);
      const std::int64_t drop = keepFrom - Start;
      if (drop == 0) return -1;  // a read larger than the buffer can hold
      std::memmove(Buffer.get(), Buffer.get() + drop, static_cast<std::size_t>(Held - drop));
      Start += drop;
      Held -= drop;
    }
    const auto wanted =
        static_cast<std::int32_t>(std::min<std::int64_t>(BufferSize - Held, ReadPiece));
    const std::int32_t got = platform::ReadFile(Stream, Buffer.get() + Held, wanted);
    if (got < 0) {
      Failed = true;
    } else {
      Held += got;
      AtEnd = got < wanted;
    }
  }
  if (offset >= Start + Held) return Failed ? -1 : 0;
  const auto available =
      static_cast<std::int32_t>(std::min<std::int64_t>(count, Start + Held - offset));
  std::memcpy(buffer, Buffer.get() + (offset - Start), static_cast<std::size_t>(available));
  return available;
}

}  // namespace archive
