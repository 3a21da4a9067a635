// The inflate decoder of ZIP method 8 (DEFLATE, RFC 1951) and its block routines. InflateEntry
// itself is declared with the other decoders in Decoders.h.
#pragma once

#include <cstdint>

#include "archive/packdefs.h"
#include "archive/unzip/DecodeTable.h"
#include "archive/unzip/Decoders.h"
#include "archive/unzip/StreamState.h"

inline constexpr std::int32_t InflateLiteralBits = 9;   // first-level width, dynamic literals
inline constexpr std::int32_t InflateDistanceBits = 6;  // first-level width, dynamic distances
inline constexpr std::int32_t FixedLiteralBits = 7;     // first-level width, fixed literals
inline constexpr std::int32_t FixedDistanceBits = 5;    // first-level width, fixed distances
inline constexpr std::int32_t CodeLengthBits = 7;       // first-level width, code-length code

// Decodes one block: reads its header and runs the routine of its type. last receives the
// block's last-block bit, also when the block fails.
ResultCode UnpackBlock(StreamState& state, bool& last);

// The bodies of block types 0 (stored), 1 (fixed codes) and 2 (dynamic codes).
ResultCode UnpackStoredBlock(StreamState& state);
ResultCode UnpackFixedBlock(StreamState& state);
ResultCode UnpackDynamicBlock(StreamState& state);

// Decodes literals and matches into Window until the end-of-block symbol. A table with no codes
// at all is passed as null with 0 bits; looking a symbol up in it is invalid data.
ResultCode UnpackSymbols(StreamState& state, const DecodeEntry* literals,
                         const DecodeEntry* distances, std::int32_t literalBits,
                         std::int32_t distanceBits);
