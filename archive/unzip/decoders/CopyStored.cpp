// Method 0, stored: the entry's data is its content. Copied from the archive in window-sized
// chunks, without the input blocks or the bit input, so that the archive stands just behind the
// data afterwards. Each chunk is read in full before it is written; chunks that the read-ahead
// holds already are written together.
//
// Stored data of unknown size (a stream writer's, with a data descriptor and no directory to tell
// the size) ends where a descriptor follows that records the size and CRC-32 of the bytes before
// it; those are copied as they are found not to be that descriptor.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "archive/ByteOrder.h"
#include "archive/unzip/decoders/Decoders.h"
#include "archive/unzip/input/ArchiveInput.h"

namespace archive {

namespace {

std::int32_t ChunkAt(const StreamState& state, std::int64_t copied) {
  const std::int64_t remaining = state.CompressedSize - copied;
  return static_cast<std::int32_t>(std::min<std::int64_t>(remaining, WindowSize));
}

}  // namespace

namespace {

// A data descriptor: its signature, the CRC-32, then the two sizes, 4 bytes each or, in a ZIP64
// entry, 8.
constexpr std::int32_t DescriptorSize = 16;
constexpr std::int32_t Zip64DescriptorSize = 24;

// Whether the bytes at p (available of them) are the descriptor of size bytes of stored data
// whose CRC-32 is crc.
bool IsDescriptorOf(const std::uint8_t* p, std::int32_t available, std::int64_t size,
                    std::uint32_t crc) {
  if (available < DescriptorSize || ReadU32(p) != DescriptorSignature || ReadU32(p + 4) != crc) {
    return false;
  }
  const auto size64 = static_cast<std::uint64_t>(size);
  if (size64 <= 0xFFFFFFFF && ReadU32(p + 8) == size64 && ReadU32(p + 12) == size64) return true;
  return available >= Zip64DescriptorSize && ReadU64(p + 8) == size64 && ReadU64(p + 16) == size64;
}

}  // namespace

ResultCode CopyStoredToDescriptor(StreamState& state) {
  constexpr std::int32_t Piece = 64 * 1024;
  // A descriptor that begins among the last bytes of a piece is judged with the next one.
  constexpr std::int32_t Kept = Zip64DescriptorSize - 1;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[Piece + Kept]);
  if (!buffer) return ResultReadError;  // out of memory is treated like unreadable input
  const std::int64_t dataStart =
      state.ReadAhead.FilePosition - (state.ReadAhead.Fill - state.ReadAhead.Pos);
  std::int64_t copied = 0;  // bytes of data written, all of them before buffer[0]
  std::int32_t held = 0;    // bytes in buffer
  for (;;) {
    if (state.Cancelled) return ResultWriteError;
    const std::int32_t got = ReadArchive(state, buffer.get() + held, Piece + Kept - held);
    if (got < 0) return ResultReadError;
    held += got;
    const bool atEnd = got == 0;
    const std::int32_t judged = atEnd ? held : std::max(0, held - Kept);
    std::int32_t written = 0;
    for (std::int32_t at = 0; at < judged; ++at) {
      const std::uint8_t* p = buffer.get() + at;
      if (p[0] != 'P' || ReadU32(p) != DescriptorSignature) continue;
      if (!FlushOutput(state, buffer.get() + written, static_cast<std::uint32_t>(at - written))) {
        return ResultWriteError;
      }
      written = at;
      if (IsDescriptorOf(p, held - at, copied + at, ~state.RunningCrc)) {
        // The input goes on at the descriptor, which the driver reads next.
        PositionArchiveInput(state, dataStart + copied + at);
        state.CompressedSize = state.UncompressedSize = copied + at;
        state.BytesRead = copied + at;
        return ResultOk;
      }
    }
    if (!FlushOutput(state, buffer.get() + written, static_cast<std::uint32_t>(judged - written))) {
      return ResultWriteError;
    }
    copied += judged;
    if (atEnd || copied > state.InputLimit) return ResultReadError;  // no descriptor came
    held -= judged;
    std::memmove(buffer.get(), buffer.get() + judged, static_cast<std::size_t>(held));
    PumpMessagesIfDue(state);
  }
}

ResultCode CopyStored(StreamState& state) {
  if (state.CompressedSize == UnknownSize) return CopyStoredToDescriptor(state);
  while (state.BytesRead < state.CompressedSize) {
    if (state.Cancelled) return ResultWriteError;
    const std::int32_t chunk = ChunkAt(state, state.BytesRead);
    // Written straight from the read-ahead where it holds the chunk, else from the window.
    const std::uint8_t* bytes = nullptr;
    if (ReadArchiveInPlace(state, state.Window, chunk, bytes) != chunk) return ResultReadError;
    // The chunks after it that the read-ahead holds in full as well (nothing is read for them)
    // go out with it in one write.
    std::int64_t run = chunk;
    if (bytes != state.Window) {
      while (state.BytesRead + run < state.CompressedSize &&
             TakeBufferedArchive(state, ChunkAt(state, state.BytesRead + run))) {
        run += ChunkAt(state, state.BytesRead + run);
      }
    }
    const bool last = state.BytesRead + run == state.CompressedSize;
    if (!FlushOutput(state, bytes, static_cast<std::uint32_t>(run), last)) return ResultWriteError;
    state.BytesRead += run;
    PumpMessagesIfDue(state);
  }
  return ResultOk;
}

}  // namespace archive
