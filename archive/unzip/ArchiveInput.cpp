#include "archive/unzip/ArchiveInput.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/FileIo.h"

namespace {

// Reads count bytes with one plain read at the input position, after the read-ahead failed. The
// bytes still buffered are read again with the rest: a device that fails a read reaching a bad
// spot may still hand out the bytes in front of it to a read that starts there, and a read that
// began behind them would fail instead.
std::int32_t ReadDirect(StreamState& state, std::uint8_t* destination, std::int32_t count) {
  const std::int64_t position = state.FilePosition - (state.ReadAheadFill - state.ReadAheadPos);
  state.ReadAheadStart += state.ReadAheadPos;
  state.ReadAheadFill = state.ReadAheadPos = 0;
  state.FilePosition = position;
  const std::int32_t got = platform::ReadFileAt(state.ArchiveFile, destination, count, position);
  if (got < 0) return -1;
  state.FilePosition += got;
  state.ReadAheadStart += got;
  return got;
}

}  // namespace

void BeginArchiveInput(StreamState& state, std::int64_t offset, std::int64_t expected) {
  state.ReadAheadFill = state.ReadAheadPos = 0;
  state.ReadAheadStart = 0;
  state.FilePosition = offset;
  state.ReadAheadAtEnd = false;
  state.BlockInReadAhead = false;
  state.ReadAheadBudget = expected;
}

void StartEntryData(StreamState& state, std::int64_t dataOffset, std::int64_t span) {
  state.InputLimit = std::min<std::int64_t>(state.CompressedSize, span);
  const std::int64_t bufferStart = state.FilePosition - state.ReadAheadFill;  // in the file
  if (dataOffset >= bufferStart + state.ReadAheadPos && dataOffset <= state.FilePosition) {
    state.ReadAheadPos = static_cast<std::uint32_t>(dataOffset - bufferStart);
  } else {
    state.ReadAheadFill = state.ReadAheadPos = 0;
    state.FilePosition = dataOffset;
    state.ReadAheadAtEnd = false;
  }
  state.ReadAheadStart = state.FilePosition - state.ReadAheadFill - dataOffset;
  state.BlockInReadAhead = false;
  // The entry's data and the block behind it (a data descriptor, the decoders' look-ahead) are
  // worth reading ahead; beyond that the blocks are read one by one as they are asked for.
  const bool sizeKnown = state.InputLimit >= 0 && state.InputLimit != UnknownSize;
  const std::int64_t ahead = state.FilePosition - dataOffset;
  state.ReadAheadBudget = sizeKnown ? state.InputLimit + 2 * InputBlockSize - ahead
                                    : std::numeric_limits<std::int64_t>::max();
}

std::int32_t ReplenishReadAhead(StreamState& state, std::uint32_t keep, std::uint32_t needed) {
  if (keep > 0) {
    std::memmove(state.ReadAhead, state.ReadAhead + keep, state.ReadAheadFill - keep);
    state.ReadAheadStart += keep;
    state.ReadAheadFill -= keep;
    state.ReadAheadPos = keep > state.ReadAheadPos ? 0 : state.ReadAheadPos - keep;
  }
  const std::int64_t room = ReadAheadSize - state.ReadAheadFill;
  const auto want = static_cast<std::int32_t>(
      std::min(room, std::max<std::int64_t>(state.ReadAheadBudget, needed)));
  if (want <= 0) return 0;
  const std::int32_t got = platform::ReadFileAt(
      state.ArchiveFile, state.ReadAhead + state.ReadAheadFill, want, state.FilePosition);
  if (got < 0) return -1;
  state.ReadAheadFill += static_cast<std::uint32_t>(got);
  state.FilePosition += got;
  state.ReadAheadBudget -= got;
  state.ReadAheadAtEnd = got < want;
  return got;
}

std::int32_t ReadArchive(StreamState& state, std::uint8_t* destination, std::int32_t count) {
  if (!state.ReadAhead) {
    const std::int32_t got =
        platform::ReadFileAt(state.ArchiveFile, destination, count, state.FilePosition);
    if (got > 0) state.FilePosition += got;
    return got;
  }
  const std::uint32_t buffered = state.ReadAheadFill - state.ReadAheadPos;
  if (buffered < static_cast<std::uint32_t>(count) &&
      ReplenishReadAhead(state, state.ReadAheadPos, static_cast<std::uint32_t>(count) - buffered) <
          0) {
    return ReadDirect(state, destination, count);
  }
  const auto got = std::min<std::int32_t>(
      count, static_cast<std::int32_t>(state.ReadAheadFill - state.ReadAheadPos));
  std::memcpy(destination, state.ReadAhead + state.ReadAheadPos, static_cast<std::size_t>(got));
  state.ReadAheadPos += static_cast<std::uint32_t>(got);
  return got;
}

std::int32_t ReadInputBlock(StreamState& state) {
  const std::int32_t got = ReadArchive(state, state.InputBuffer, InputBlockSize);
  // A block copied out of the read-ahead lies there in one piece, just before ReadAheadPos: a
  // refill drops only what lies before the block. After a direct read the read-ahead is empty.
  state.BlockInReadAhead =
      state.ReadAhead && got > 0 && state.ReadAheadPos >= static_cast<std::uint32_t>(got);
  return got;
}
