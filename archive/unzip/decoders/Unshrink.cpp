// Method 1 (shrunk): LZW with codes of 9 to 13 bits, read lowest bit first. Code 256 starts a
// control sequence: 256, 1 widens the codes by one bit (never automatically); 256, 2 is a
// partial clear, which frees the table codes that are no other code's prefix.
//
// Expects the stream state as the driver leaves it: the archive at the entry's data and
// CompressedSize set. The compressed size bounds the decoding (the bit budget): there is no end
// code, and UncompressedSize plays no part. The decoder resets the bit input itself, takes the
// whole Window for its tables and writes through FlushWindow from StagingBuffer at offset 0. It
// stops with ResultReadError as soon as a code is read from beyond the end of the archive.
#include "archive/unzip/decoders/Unshrink.h"

#include <algorithm>
#include <cstring>

namespace archive {

using namespace Shrink;

namespace {

// The steps of UnshrinkEntry.
UnshrinkState StartUnshrink(StreamState& state);
inline std::int32_t TakeCode(StreamState& state, UnshrinkState& shrink);
ResultCode TakeFirstCode(StreamState& state, UnshrinkState& shrink);
ResultCode ObeyControlSequence(StreamState& state, UnshrinkState& shrink);
ResultCode StageString(StreamState& state, UnshrinkState& shrink, std::int32_t code);
void DefineCode(std::uint8_t* window, UnshrinkState& shrink);

// Codes, staging and the tables in the Window.
void InitialiseTables(std::uint8_t* window);
inline std::int32_t ReadCode(StreamState& state, const UnshrinkState& shrink);
bool StageBytes(StreamState& state, UnshrinkState& shrink, const std::uint8_t* bytes,
                std::uint32_t count);
bool IsTableCode(std::int32_t value);
std::int16_t Prefix(const std::uint8_t* window, std::int32_t code);
void SetPrefix(std::uint8_t* window, std::int32_t code, std::int32_t value);
std::uint8_t& Suffix(std::uint8_t* window, std::int32_t code);

}  // namespace

ResultCode UnshrinkEntry(StreamState& state) {
  // The bit budget needs the real compressed size.
  if (state.CompressedSize == UnknownSize) return ResultNotSupported;
  UnshrinkState shrink = StartUnshrink(state);

  // An entry too short to hold one code (an empty file is stored with no data at all) decodes
  // to nothing.
  if (shrink.BitBudget < shrink.CodeWidth) {
    return FlushStaging(state, shrink) ? ResultOk : ResultWriteError;
  }
  ResultCode result = TakeFirstCode(state, shrink);
  if (result != ResultOk) return result;
  while (shrink.CodeWidth <= shrink.BitBudget) {
    const std::int32_t code = TakeCode(state, shrink);
    // The archive ended inside the entry's data: what follows would be decoded from a pretended
    // buffer, so stop here instead of producing output up to the bit budget.
    if (state.InputExhausted) return ResultReadError;
    if (code == ControlCode) [[unlikely]] {
      // The previous code stays and no code is defined.
      result = ObeyControlSequence(state, shrink);
      if (result != ResultOk) return result;
      continue;
    }
    result = StageString(state, shrink, code);
    if (result != ResultOk) return result;
    DefineCode(state.Window, shrink);
    shrink.PrevCode = code;
  }
  return FlushStaging(state, shrink) ? ResultOk : ResultWriteError;
}

bool StageByte(StreamState& state, UnshrinkState& shrink, std::uint8_t byte) {
  state.Window[StagingBufferOffset + shrink.StagingCount++] = byte;
  if (shrink.StagingCount < StagingBufferSize) return true;
  shrink.StagingCount = 0;
  return FlushWindow(state, StagingBufferSize);
}

bool FlushStaging(StreamState& state, UnshrinkState& shrink) {
  return FlushWindow(state, shrink.StagingCount);
}

void PartialClear(StreamState& state, UnshrinkState& shrink) {
  std::uint8_t* const window = state.Window;
  // Only the codes below the old head of the free list are examined; an assigned code at or
  // above it neither keeps its prefix nor is freed. With the table full that is every code.
  const std::int32_t high = std::min(shrink.NextFreeCode - 1, LastTableCode);

  // Mark every examined code as a candidate, then unmark each one that is another's prefix.
  for (std::int32_t code = FirstTableCode; code <= high; ++code) {
    SetPrefix(window, code, static_cast<std::uint16_t>(Prefix(window, code)) | CandidateBit);
  }
  for (std::int32_t code = FirstTableCode; code <= high; ++code) {
    const std::int32_t prefix = static_cast<std::uint16_t>(Prefix(window, code)) & ~CandidateBit;
    if (IsTableCode(prefix)) {
      SetPrefix(window, prefix, static_cast<std::uint16_t>(Prefix(window, prefix)) & ~CandidateBit);
    }
  }

  // Link the candidates (and the codes that were free already) ascending; the last one goes on
  // into the old free list.
  shrink.NextFreeCode = NoFreeCode;
  std::int32_t lastFreed = 0;
  for (std::int32_t code = FirstTableCode; code <= high; ++code) {
    if ((static_cast<std::uint16_t>(Prefix(window, code)) & FreeBits) == 0) continue;
    if (lastFreed == 0) {
      shrink.NextFreeCode = code;
    } else {
      SetPrefix(window, lastFreed, -code);
    }
    lastFreed = code;
  }
  if (lastFreed != 0) SetPrefix(window, lastFreed, -(high + 1));
}

namespace {

// The input at the entry's data, the tables all free, nothing staged, codes of 9 bits.
UnshrinkState StartUnshrink(StreamState& state) {
  state.InputExhausted = false;
  ResetBitInput(state);
  state.WindowPos = 0;
  InitialiseTables(state.Window);
  return UnshrinkState{
      .CodeWidth = FirstCodeWidth,
      .CodeMask = MaskBits[FirstCodeWidth],
      .PrevCode = 0,
      .FirstChar = 0,
      .NextFreeCode = FirstTableCode,
      .StagingCount = 0,
      // 64 bits, so that compressed sizes of 2^28 bytes and more do not overflow the count.
      .BitBudget = static_cast<std::int64_t>(state.CompressedSize) * 8,
  };
}

// Reads the next code and takes its bits from the budget.
inline std::int32_t TakeCode(StreamState& state, UnshrinkState& shrink) {
  const std::int32_t code = ReadCode(state, shrink);
  shrink.BitBudget -= shrink.CodeWidth;
  return code;
}

// The first code defines nothing: it only starts the string that the next one extends.
ResultCode TakeFirstCode(StreamState& state, UnshrinkState& shrink) {
  const std::int32_t code = TakeCode(state, shrink);
  if (state.InputExhausted) return ResultReadError;
  shrink.PrevCode = code;
  shrink.FirstChar = static_cast<std::uint8_t>(code);
  return StageByte(state, shrink, shrink.FirstChar) ? ResultOk : ResultWriteError;
}

// The rest of a control sequence after code 256: its sub-code, read with the same width and even
// when the budget is spent, widens the codes or clears the table partly.
ResultCode ObeyControlSequence(StreamState& state, UnshrinkState& shrink) {
  const std::int32_t subCode = TakeCode(state, shrink);
  if (state.InputExhausted) return ResultReadError;
  if (subCode == WidenCodes) {
    if (++shrink.CodeWidth > MaxCodeWidth) return ResultFormatError;
    shrink.CodeMask = MaskBits[shrink.CodeWidth];
  } else if (subCode == PartialClearTable) {
    PartialClear(state, shrink);
  } else {
    return ResultFormatError;
  }
  return ResultOk;
}

// Stages the string of a code: a byte for a code below 256; for a table code its string, unwound
// onto DecodeStack last byte first and staged from there. FirstChar becomes the string's first
// byte.
ResultCode StageString(StreamState& state, UnshrinkState& shrink, std::int32_t code) {
  if (code < ControlCode) {
    shrink.FirstChar = static_cast<std::uint8_t>(code);
    return StageByte(state, shrink, shrink.FirstChar) ? ResultOk : ResultWriteError;
  }
  std::uint8_t* const window = state.Window;
  std::uint8_t* const stack = window + DecodeStackOffset;
  std::int32_t top = DecodeStackEmpty;
  std::int32_t walk = code;
  if (Prefix(window, code) < 0) {
    // Not defined yet: the previous string followed by its own first byte.
    stack[top--] = shrink.FirstChar;
    walk = shrink.PrevCode;
  }
  while (walk > ControlCode) {
    // A corrupt stream can make a chain loop (the stack runs full: a chain of distinct codes
    // never does) or lead to a cell value that is no code.
    if (!IsTableCode(walk) || top < 0) return ResultFormatError;
    stack[top--] = Suffix(window, walk);
    walk = Prefix(window, walk);
  }
  shrink.FirstChar = static_cast<std::uint8_t>(walk);
  if (!StageByte(state, shrink, shrink.FirstChar) ||
      !StageBytes(state, shrink, stack + top + 1,
                  static_cast<std::uint32_t>(DecodeStackEmpty - top))) {
    return ResultWriteError;
  }
  return ResultOk;
}

// Defines the previous string extended by the first byte of the string just staged, if a code is
// free: the head of the free list.
void DefineCode(std::uint8_t* window, UnshrinkState& shrink) {
  if (!IsTableCode(shrink.NextFreeCode)) return;
  const std::int32_t free = shrink.NextFreeCode;
  shrink.NextFreeCode = -static_cast<std::int32_t>(Prefix(window, free));
  SetPrefix(window, free, shrink.PrevCode);
  Suffix(window, free) = shrink.FirstChar;
}

// Zeroes the Window and chains every table code into the free list: code c links to c + 1,
// stored as -(c + 1), and the last code links to 8193, which ends the list.
void InitialiseTables(std::uint8_t* window) {
  std::memset(window, 0, WindowSize);
  for (std::int32_t code = FirstTableCode; code <= LastTableCode; ++code) {
    SetPrefix(window, code, -(code + 1));
  }
}

inline std::int32_t ReadCode(StreamState& state, const UnshrinkState& shrink) {
  NeedBits(state, shrink.CodeWidth);
  const std::int32_t code = static_cast<std::int32_t>(state.Bits.BitBuffer & shrink.CodeMask);
  DumpBits(state, shrink.CodeWidth);
  return code;
}

// Appends a run of bytes to StagingBuffer, writing the buffer each time it fills, exactly as
// StageByte would one byte at a time.
bool StageBytes(StreamState& state, UnshrinkState& shrink, const std::uint8_t* bytes,
                std::uint32_t count) {
  while (count > 0) {
    const std::uint32_t piece = std::min(count, StagingBufferSize - shrink.StagingCount);
    std::memcpy(state.Window + StagingBufferOffset + shrink.StagingCount, bytes, piece);
    shrink.StagingCount += piece;
    bytes += piece;
    count -= piece;
    if (shrink.StagingCount == StagingBufferSize) {
      shrink.StagingCount = 0;
      if (!FlushWindow(state, StagingBufferSize)) return false;
    }
  }
  return true;
}

bool IsTableCode(std::int32_t value) {
  return static_cast<std::uint32_t>(value - FirstTableCode) <
         static_cast<std::uint32_t>(TableCodes);
}

// PrefixTable cells are 16-bit values at odd offsets of Window: read and written bytewise.
std::int16_t Prefix(const std::uint8_t* window, std::int32_t code) {
  std::int16_t cell;
  std::memcpy(&cell, window + PrefixTableOffset + 2 * (code - FirstTableCode), sizeof cell);
  return cell;
}

void SetPrefix(std::uint8_t* window, std::int32_t code, std::int32_t value) {
  const auto cell = static_cast<std::int16_t>(value);
  std::memcpy(window + PrefixTableOffset + 2 * (code - FirstTableCode), &cell, sizeof cell);
}

std::uint8_t& Suffix(std::uint8_t* window, std::int32_t code) {
  return window[SuffixTableOffset + (code - FirstTableCode)];
}

}  // namespace

}  // namespace archive
