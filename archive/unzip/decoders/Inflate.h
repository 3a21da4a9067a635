// The inflate decoder of ZIP methods 8 (DEFLATE, RFC 1951) and 9 (Deflate64, InflateFormat.h) and
// its block routines. InflateEntry and Inflate64Entry themselves are declared with the other
// decoders in Decoders.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/packdefs.h"
#include "archive/unzip/StreamState.h"
#include "archive/unzip/decoders/DecodeTable.h"
#include "archive/unzip/decoders/Decoders.h"
#include "archive/unzip/decoders/FastDecodeTable.h"
#include "archive/unzip/decoders/InflateFormat.h"
#include "archive/unzip/decoders/InflateWindow.h"

namespace archive {

inline constexpr std::int32_t InflateLiteralBits = 9;   // first-level width, dynamic literals
inline constexpr std::int32_t InflateDistanceBits = 6;  // first-level width, dynamic distances
inline constexpr std::int32_t FixedLiteralBits = 7;     // first-level width, fixed literals
inline constexpr std::int32_t FixedDistanceBits = 5;    // first-level width, fixed distances

// Inflate's working memory: lent as StreamState::InflateArea, or allocated for one entry.
struct InflateMemory {
  std::uint8_t WindowBuffer[InflateWindowBufferSize];  // the output window's buffer
  FastTables BlockTables;  // the fast loop's tables of the dynamic block being decoded
};
inline constexpr std::size_t InflateAreaSize = sizeof(InflateMemory);

// Decodes a whole stream of the format into the output, with the working memory lent in the
// state or memory of its own.
ResultCode InflateStream(StreamState& state, const InflateFormat& format);

// Decodes one block: reads its header and runs the routine of its type. last receives the
// block's last-block bit, also when the block fails. blockTables is room for the fast tables of
// a dynamic block.
ResultCode UnpackBlock(StreamState& state, const InflateFormat& format, InflateWindow& window,
                       FastTables& blockTables, bool& last);

// The bodies of block types 0 (stored), 1 (fixed codes) and 2 (dynamic codes).
ResultCode UnpackStoredBlock(StreamState& state, InflateWindow& window);
ResultCode UnpackFixedBlock(StreamState& state, const InflateFormat& format, InflateWindow& window);
ResultCode UnpackDynamicBlock(StreamState& state, const InflateFormat& format,
                              InflateWindow& window, FastTables& blockTables);

// The two codes of a fixed or dynamic block, as code lengths whose builds cannot fail but for
// memory.
struct BlockCodes {
  const InflateFormat* Format;                     // what the length and distance symbols mean
  std::span<const std::uint16_t> LiteralLengths;   // literal/length code
  std::span<const std::uint16_t> DistanceLengths;  // distance code
  std::int32_t LiteralBits;  // first-level widths wanted for the multi-level tables
  std::int32_t DistanceBits;
  const FastTables* Fast;  // the same codes for the fast loop; null where it may not run
};

// Decodes literals and matches into the window until the end-of-block symbol: with the fast loop
// and its packed tables where it may run, and with the multi-level tables everywhere else. A
// code with no lengths at all has no table; looking a symbol up in it is invalid data.
ResultCode UnpackSymbols(StreamState& state, InflateWindow& window, const BlockCodes& codes);

}  // namespace archive
