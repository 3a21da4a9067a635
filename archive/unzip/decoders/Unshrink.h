// Method 1 (shrunk): the working areas of the LZW decoder and its helpers. The decoder needs no
// memory of its own: its tables, its decode stack and the staged output all lie in the 32 KB
// Window, laid out so that the staged bytes start at offset 0, where FlushWindow writes from.
#pragma once

#include <cstdint>

#include "archive/packdefs.h"
#include "archive/unzip/StreamState.h"
#include "archive/unzip/decoders/Decoders.h"

namespace archive {

namespace Shrink {
// Codes: 0..255 stand for themselves, 256 introduces a control sequence, 257..8192 are table
// codes. Codes read from the stream have at most 13 bits, so 8192 is defined but never read.
inline constexpr int ControlCode = 256;
inline constexpr int FirstTableCode = 257;
inline constexpr int LastTableCode = 8192;
inline constexpr int TableCodes = LastTableCode - FirstTableCode + 1;  // 7936
inline constexpr int FreeListEnd = LastTableCode + 1;  // the link after the last free code
inline constexpr int NoFreeCode = -1;                  // NextFreeCode when no code can be defined

// Control sequences: 256 followed by one of these, read with the current code width.
inline constexpr int WidenCodes = 1;
inline constexpr int PartialClearTable = 2;

inline constexpr std::uint8_t FirstCodeWidth = 9;
inline constexpr std::uint8_t MaxCodeWidth = 13;

// Regions of Window; together they fill it exactly.
inline constexpr std::uint32_t StagingBufferOffset = 0;
inline constexpr std::uint32_t StagingBufferSize = 767;
inline constexpr std::uint32_t PrefixTableOffset = StagingBufferOffset + StagingBufferSize;
inline constexpr std::uint32_t PrefixTableSize = TableCodes * 2;  // 16-bit cells, unaligned
inline constexpr std::uint32_t SuffixTableOffset = PrefixTableOffset + PrefixTableSize;
inline constexpr std::uint32_t SuffixTableSize = TableCodes;
inline constexpr std::uint32_t DecodeStackOffset = SuffixTableOffset + SuffixTableSize;
inline constexpr std::uint32_t DecodeStackSize = LastTableCode + 1;  // indices 0..8192
inline constexpr std::int32_t DecodeStackEmpty = LastTableCode;      // stack top when empty
static_assert(DecodeStackOffset + DecodeStackSize == WindowSize);
static_assert(PrefixTableOffset == 767 && SuffixTableOffset == 16639 && DecodeStackOffset == 24575);

// A PrefixTable cell with this bit set is, during PartialClear only, a candidate for freeing;
// a free cell (a negative link) has both bits set.
inline constexpr std::uint16_t CandidateBit = 0x8000;
inline constexpr std::uint16_t FreeBits = 0xC000;
}  // namespace Shrink

// The decoder's state for one entry.
struct UnshrinkState {
  std::uint8_t CodeWidth;      // 9 at the start, at most 13
  std::uint16_t CodeMask;      // MaskBits[CodeWidth]
  std::int32_t PrevCode;       // the last code read other than a control sequence
  std::uint8_t FirstChar;      // first byte of the string most recently output
  std::int32_t NextFreeCode;   // head of the free list; outside 257..8192: no code is free
  std::uint32_t StagingCount;  // bytes in StagingBuffer, below 767 between calls
  std::int64_t BitBudget;      // compressed bits not yet consumed by codes
};

// Appends one byte to StagingBuffer and writes the buffer once it holds 767 bytes. False when
// that write failed.
bool StageByte(StreamState& state, UnshrinkState& shrink, std::uint8_t byte);

// Writes what StagingBuffer holds; called once, at the end. False when the write failed.
bool FlushStaging(StreamState& state, UnshrinkState& shrink);

// Frees every table code below NextFreeCode that is no examined code's prefix, and links the
// freed codes, ascending, in front of the old free list.
void PartialClear(StreamState& state, UnshrinkState& shrink);

}  // namespace archive
