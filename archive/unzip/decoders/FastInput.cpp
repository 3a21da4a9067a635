#include "archive/unzip/decoders/FastInput.h"

#include <algorithm>
#include <cstring>

#include "archive/unzip/input/ArchiveInput.h"

namespace archive {

namespace {

constexpr std::uint32_t LoadWidth = 8;  // bytes a refill reads at once

// Offset, from the entry's data, of the first byte whose block would be refilled as exhausted:
// a refill is exhausted once BytesRead exceeds InputLimit + 2, and the refills happen at the
// multiples of the block size.
std::int64_t ExhaustionLimit(const StreamState& state) {
  const std::int64_t allowed = state.InputLimit + 2;
  if (allowed < 0) return 0;
  return (allowed / InputBlockSize + 1) * InputBlockSize;
}

// Offset of the end of the whole blocks in the read-ahead: a block the read-ahead holds only a
// part of is not used, unless the file ends there.
std::int64_t WholeBlocksEnd(const StreamState& state) {
  const std::int64_t end = state.ReadAhead.Start + state.ReadAhead.Fill;
  return state.ReadAhead.AtEnd ? end : end / InputBlockSize * InputBlockSize;
}

// Sets where the loop must stop; false when that leaves it no room at all.
bool SetEnd(const StreamState& state, FastInput& input) {
  const std::int64_t limit = std::min(ExhaustionLimit(state), WholeBlocksEnd(state));
  const std::int64_t end = limit - state.ReadAhead.Start - LoadWidth;
  if (end < input.Next - state.ReadAhead.Buffer) return false;
  input.End = state.ReadAhead.Buffer + end;
  return true;
}

// Offset of the next byte the exact input would take: the whole bytes still in Bits count as not
// taken, down to the floor.
std::int64_t NextOffset(const StreamState& state, const FastInput& input) {
  const std::int64_t next =
      state.ReadAhead.Start + (input.Next - state.ReadAhead.Buffer) - input.Count / 8;
  return std::max(next, input.Floor);
}

}  // namespace

bool EnterFastInput(StreamState& state, FastInput& input) {
  if (!state.ReadAhead.Buffer || state.InputExhausted || !state.ReadAhead.BlockInBuffer)
    return false;
  const std::uint32_t blockLength = static_cast<std::uint32_t>(state.Bits.LastValidIndex + 1);
  const std::uint32_t blockIndex = state.ReadAhead.Pos - blockLength;
  input.Next = state.ReadAhead.Buffer + blockIndex + state.Bits.InputIndex;
  input.Bits = state.Bits.BitBuffer;
  input.Count = state.Bits.BitCount;
  input.Floor = state.ReadAhead.Start + blockIndex;
  return SetEnd(state, input);
}

bool ExtendFastInput(StreamState& state, FastInput& input) {
  if (ExhaustionLimit(state) <= WholeBlocksEnd(state) || state.ReadAhead.AtEnd) return false;
  // Keep the block of the next byte: leaving the fast input copies it to InputBuffer.
  const std::int64_t keepFrom = NextOffset(state, input) / InputBlockSize * InputBlockSize;
  const auto keep = static_cast<std::uint32_t>(keepFrom - state.ReadAhead.Start);
  const std::ptrdiff_t nextIndex = input.Next - state.ReadAhead.Buffer;
  const std::int32_t got = ReplenishReadAhead(state, keep, ReadAheadSize / 2);
  // The kept bytes moved to the front of the read-ahead, also when nothing could be read.
  input.Next = state.ReadAhead.Buffer + (nextIndex - keep);
  input.Floor = keepFrom;
  return got > 0 && SetEnd(state, input);
}

void LeaveFastInput(StreamState& state, const FastInput& input) {
  const std::int64_t next = NextOffset(state, input);
  // The bits of the partly used byte, and of the bytes below the floor, stay in the bit buffer.
  const std::uint32_t loadedEnd = static_cast<std::uint32_t>(
      state.ReadAhead.Start + (input.Next - state.ReadAhead.Buffer) - next);
  const std::uint32_t keptBits = input.Count - 8 * loadedEnd;
  state.Bits.BitBuffer =
      static_cast<std::uint32_t>(input.Bits & ((std::uint64_t{1} << keptBits) - 1));
  state.Bits.BitCount = static_cast<std::uint8_t>(keptBits);

  // The block that holds the next byte counts as refilled; the fast loop stopped before the end
  // of the whole blocks, so it lies in the read-ahead in full.
  const std::int64_t blockStart = next / InputBlockSize * InputBlockSize;
  const std::int64_t wholeEnd = WholeBlocksEnd(state);
  const auto blockLength =
      static_cast<std::uint32_t>(std::min<std::int64_t>(InputBlockSize, wholeEnd - blockStart));
  const auto blockIndex = static_cast<std::uint32_t>(blockStart - state.ReadAhead.Start);
  std::memcpy(state.Bits.InputBuffer, state.ReadAhead.Buffer + blockIndex, blockLength);
  state.Bits.LastValidIndex = static_cast<std::int32_t>(blockLength) - 1;
  state.Bits.InputIndex = static_cast<std::int16_t>(next - blockStart);
  state.BytesRead = blockStart + blockLength;
  state.ReadAhead.Pos = blockIndex + blockLength;
  state.ReadAhead.BlockInBuffer = true;
}

}  // namespace archive
