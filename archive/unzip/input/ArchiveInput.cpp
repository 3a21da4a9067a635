#include "archive/unzip/input/ArchiveInput.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "platform/FileIo.h"

namespace archive {

namespace {

// One read of the archive at offset as it lies there: from the file, through the reader or,
// without either, copied from memory. The count as platform::ReadFileAt gives it: all bytes asked
// for, fewer at the end, -1 on a read error.
std::int32_t ReadRawAt(const StreamState& state, std::uint8_t* destination, std::int32_t count,
                       std::int64_t offset) {
  if (state.ArchiveFile != platform::NoFile) {
    return platform::ReadFileAt(state.ArchiveFile, destination, count, offset);
  }
  if (state.Reader) return state.Reader->ReadAt(destination, count, offset);
  const auto size = static_cast<std::int64_t>(state.ArchiveMemory.size());
  if (count < 0 || offset < 0) return -1;
  const auto got = static_cast<std::int32_t>(std::clamp<std::int64_t>(size - offset, 0, count));
  if (got > 0) std::memcpy(destination, state.ArchiveMemory.data() + offset, got);
  return got;
}

// Decrypts the bytes of an encrypted entry's data among count bytes read at offset. False when
// they do not follow on from those decrypted before.
bool DecryptRead(DecryptionState& decryption, std::uint8_t* bytes, std::int64_t offset,
                 std::int32_t count) {
  const std::int64_t from = std::max(offset, decryption.Begin);
  const std::int64_t to = std::min(offset + count, decryption.End);
  if (from >= to) return true;
  if (from != decryption.Next) return false;
  decryption.Cipher->Decrypt({bytes + (from - offset), static_cast<std::size_t>(to - from)});
  decryption.Next = to;
  return true;
}

// One read of the archive at offset, the bytes of an encrypted entry's data decrypted.
std::int32_t ReadSourceAt(StreamState& state, std::uint8_t* destination, std::int32_t count,
                          std::int64_t offset) {
  const std::int32_t got = ReadRawAt(state, destination, count, offset);
  if (got > 0 && state.Decryption.Cipher &&
      !DecryptRead(state.Decryption, destination, offset, got)) {
    return -1;
  }
  return got;
}

// Reads count bytes with one plain read at the input position, after the read-ahead failed. The
// bytes still buffered are read again with the rest: a device that fails a read reaching a bad
// spot may still hand out the bytes in front of it to a read that starts there, and a read that
// began behind them would fail instead.
std::int32_t ReadDirect(StreamState& state, std::uint8_t* destination, std::int32_t count) {
  const std::int64_t position =
      state.ReadAhead.FilePosition - (state.ReadAhead.Fill - state.ReadAhead.Pos);
  state.ReadAhead.Start += state.ReadAhead.Pos;
  state.ReadAhead.Fill = state.ReadAhead.Pos = 0;
  state.ReadAhead.FilePosition = position;
  const std::int32_t got = ReadSourceAt(state, destination, count, position);
  if (got < 0) return -1;
  state.ReadAhead.FilePosition += got;
  state.ReadAhead.Start += got;
  return got;
}

}  // namespace

void StartDecryption(StreamState& state, EntryCipher& cipher, std::int64_t begin,
                     std::int64_t end) {
  DecryptionState& decryption = state.Decryption;
  decryption = {&cipher, begin, end, begin};
  // What the read-ahead holds already of the data was read before there was a cipher.
  const std::int64_t bufferStart = state.ReadAhead.FilePosition - state.ReadAhead.Fill;
  if (state.ReadAhead.Buffer && begin >= bufferStart && begin < state.ReadAhead.FilePosition) {
    DecryptRead(decryption, state.ReadAhead.Buffer + (begin - bufferStart), begin,
                static_cast<std::int32_t>(state.ReadAhead.FilePosition - begin));
  }
  // The bytes the read-ahead holds are no longer the archive's as it lies there: the next entry
  // must not take them over.
  state.ReadAhead.Contents = 0;
}

bool FinishDecryption(StreamState& state, std::span<std::uint8_t> trailer) {
  DecryptionState& decryption = state.Decryption;
  std::uint8_t rest[4096];
  bool read = true;
  while (read && decryption.Next < decryption.End) {
    const auto count = static_cast<std::int32_t>(
        std::min<std::int64_t>(decryption.End - decryption.Next, sizeof rest));
    read = ReadSourceAt(state, rest, count, decryption.Next) == count;
  }
  EndDecryption(state);
  const auto size = static_cast<std::int32_t>(trailer.size());
  return read && ReadRawAt(state, trailer.data(), size, decryption.End) == size;
}

void EndDecryption(StreamState& state) {
  state.Decryption.Cipher = nullptr;
}

void BeginArchiveInput(StreamState& state, std::int64_t offset, std::int64_t expected,
                       bool keepBuffered) {
  // Offsets count from offset; the bytes buffered already (the file up to FilePosition) are
  // read from where offset lies among them, and the read-ahead goes on from their end.
  const std::int64_t bufferStart = state.ReadAhead.FilePosition - state.ReadAhead.Fill;
  if (keepBuffered && state.ReadAhead.Buffer && offset >= bufferStart &&
      offset < state.ReadAhead.FilePosition) {
    state.ReadAhead.Pos = static_cast<std::uint32_t>(offset - bufferStart);
    state.ReadAhead.Start = bufferStart - offset;
    state.ReadAhead.BlockInBuffer = false;
    state.ReadAhead.Budget = expected - (state.ReadAhead.FilePosition - offset);
    return;
  }
  state.ReadAhead.Fill = state.ReadAhead.Pos = 0;
  state.ReadAhead.Start = 0;
  state.ReadAhead.FilePosition = offset;
  state.ReadAhead.AtEnd = false;
  state.ReadAhead.BlockInBuffer = false;
  state.ReadAhead.Budget = expected;
}

void StartEntryData(StreamState& state, std::int64_t dataOffset, std::int64_t span) {
  state.DataStart = dataOffset;
  // Sizes near the largest a 64-bit offset holds stay clear of it, so that the input's size rule
  // and the read-ahead can add a few blocks to the limit.
  constexpr std::int64_t LargestLimit = std::numeric_limits<std::int64_t>::max() / 2;
  state.InputLimit = std::min({state.CompressedSize, span, LargestLimit});
  const std::int64_t bufferStart =
      state.ReadAhead.FilePosition - state.ReadAhead.Fill;  // in the file
  if (dataOffset >= bufferStart + state.ReadAhead.Pos &&
      dataOffset <= state.ReadAhead.FilePosition) {
    state.ReadAhead.Pos = static_cast<std::uint32_t>(dataOffset - bufferStart);
  } else {
    state.ReadAhead.Fill = state.ReadAhead.Pos = 0;
    state.ReadAhead.FilePosition = dataOffset;
    state.ReadAhead.AtEnd = false;
  }
  state.ReadAhead.Start = state.ReadAhead.FilePosition - state.ReadAhead.Fill - dataOffset;
  state.ReadAhead.BlockInBuffer = false;
  // The entry's data and the block behind it (a data descriptor, the decoders' look-ahead) are
  // worth reading ahead; beyond that the blocks are read one by one as they are asked for.
  const bool sizeKnown = state.InputLimit >= 0 && state.InputLimit != UnknownSize;
  const std::int64_t ahead = state.ReadAhead.FilePosition - dataOffset;
  state.ReadAhead.Budget = sizeKnown ? state.InputLimit + 2 * InputBlockSize - ahead
                                     : std::numeric_limits<std::int64_t>::max();
}

void PositionArchiveInput(StreamState& state, std::int64_t offset) {
  const std::int64_t bufferStart = state.ReadAhead.FilePosition - state.ReadAhead.Fill;
  if (state.ReadAhead.Buffer && offset >= bufferStart && offset <= state.ReadAhead.FilePosition) {
    state.ReadAhead.Pos = static_cast<std::uint32_t>(offset - bufferStart);
  } else {
    // Relative offsets stay counted from the entry's data.
    if (state.ReadAhead.Buffer) {
      state.ReadAhead.Start = offset - (bufferStart - state.ReadAhead.Start);
    }
    state.ReadAhead.Fill = state.ReadAhead.Pos = 0;
    state.ReadAhead.FilePosition = offset;
    state.ReadAhead.AtEnd = false;
  }
  state.ReadAhead.BlockInBuffer = false;
}

std::int32_t ReplenishReadAhead(StreamState& state, std::uint32_t keep, std::uint32_t needed) {
  if (keep > 0) {
    std::memmove(state.ReadAhead.Buffer, state.ReadAhead.Buffer + keep,
                 state.ReadAhead.Fill - keep);
    state.ReadAhead.Start += keep;
    state.ReadAhead.Fill -= keep;
    state.ReadAhead.Pos = keep > state.ReadAhead.Pos ? 0 : state.ReadAhead.Pos - keep;
  }
  const std::int64_t room = ReadAheadSize - state.ReadAhead.Fill;
  const auto want = static_cast<std::int32_t>(
      std::min(room, std::max<std::int64_t>(state.ReadAhead.Budget, needed)));
  if (want <= 0) return 0;
  const std::int32_t got = ReadSourceAt(state, state.ReadAhead.Buffer + state.ReadAhead.Fill, want,
                                        state.ReadAhead.FilePosition);
  if (got < 0) return -1;
  state.ReadAhead.Fill += static_cast<std::uint32_t>(got);
  state.ReadAhead.FilePosition += got;
  state.ReadAhead.Budget -= got;
  state.ReadAhead.AtEnd = got < want;
  return got;
}

std::int32_t ReadArchiveAt(const StreamState& state, std::uint8_t* destination, std::int32_t count,
                           std::int64_t offset) {
  return ReadRawAt(state, destination, count, offset);
}

std::int32_t ReadArchive(StreamState& state, std::uint8_t* destination, std::int32_t count) {
  const std::uint8_t* bytes = nullptr;
  const std::int32_t got = ReadArchiveInPlace(state, destination, count, bytes);
  if (got > 0 && bytes != destination)
    std::memcpy(destination, bytes, static_cast<std::size_t>(got));
  return got;
}

std::int32_t ReadArchiveInPlace(StreamState& state, std::uint8_t* fallback, std::int32_t count,
                                const std::uint8_t*& bytes) {
  bytes = fallback;
  if (!state.ReadAhead.Buffer) {
    const std::int32_t got = ReadSourceAt(state, fallback, count, state.ReadAhead.FilePosition);
    if (got > 0) state.ReadAhead.FilePosition += got;
    return got;
  }
  const std::uint32_t buffered = state.ReadAhead.Fill - state.ReadAhead.Pos;
  if (buffered < static_cast<std::uint32_t>(count) &&
      ReplenishReadAhead(state, state.ReadAhead.Pos, static_cast<std::uint32_t>(count) - buffered) <
          0) {
    return ReadDirect(state, fallback, count);
  }
  const auto got = std::min<std::int32_t>(
      count, static_cast<std::int32_t>(state.ReadAhead.Fill - state.ReadAhead.Pos));
  bytes = state.ReadAhead.Buffer + state.ReadAhead.Pos;
  state.ReadAhead.Pos += static_cast<std::uint32_t>(got);
  return got;
}

bool TakeBufferedArchive(StreamState& state, std::int32_t count) {
  if (!state.ReadAhead.Buffer || count < 0 ||
      state.ReadAhead.Fill - state.ReadAhead.Pos < static_cast<std::uint32_t>(count)) {
    return false;
  }
  state.ReadAhead.Pos += static_cast<std::uint32_t>(count);
  return true;
}

std::int32_t ReadInputBlock(StreamState& state) {
  const std::int32_t got = ReadArchive(state, state.Bits.InputBuffer, InputBlockSize);
  // A block copied out of the read-ahead lies there in one piece, just before ReadAheadPos: a
  // refill drops only what lies before the block. After a direct read the read-ahead is empty.
  state.ReadAhead.BlockInBuffer =
      state.ReadAhead.Buffer && got > 0 && state.ReadAhead.Pos >= static_cast<std::uint32_t>(got);
  return got;
}

}  // namespace archive
