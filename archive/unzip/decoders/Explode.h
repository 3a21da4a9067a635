// Method 6 (imploded): the constant tables of the decoder, its code-length reader and its
// decoding loop. ExplodeEntry itself is declared with the other decoders in Decoders.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "archive/packdefs.h"
#include "archive/unzip/StreamState.h"
#include "archive/unzip/decoders/DecodeTable.h"
#include "archive/unzip/decoders/Decoders.h"

namespace archive {

namespace Implode {
inline constexpr std::uint32_t LiteralSymbols = 256;  // symbols of the literal tree
inline constexpr std::uint32_t CodeSymbols = 64;      // symbols of the length and distance trees
inline constexpr std::int32_t LiteralBits = 9;        // first-level width, literal tree
inline constexpr std::int32_t LengthBits = 7;         // first-level width, length tree
inline constexpr std::int32_t DistanceBits = 7;       // first-level width, distance tree
inline constexpr std::int32_t LargeDistanceBits = 8;  // the same for large entries
inline constexpr std::int32_t LargeEntry = 200000;    // compressed sizes above it are large
inline constexpr std::uint8_t LowDistanceBits8K = 7;  // plain low bits of an 8 KB distance
inline constexpr std::uint8_t LowDistanceBits4K = 6;  // plain low bits of a 4 KB distance
inline constexpr std::uint8_t ExtraLengthBits = 8;    // plain bits that follow length code 63
}  // namespace Implode

namespace ImplodeDetail {
// 64 values: first, first + step, first + 2 * step, ...
constexpr std::array<std::uint16_t, Implode::CodeSymbols> Series(std::uint16_t first,
                                                                 std::uint16_t step) {
  std::array<std::uint16_t, Implode::CodeSymbols> values{};
  for (std::uint32_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<std::uint16_t>(first + i * step);
  return values;
}
}  // namespace ImplodeDetail

// Match length of each length code without a literal tree: code i copies i + 2 bytes.
inline constexpr auto ExplodeLengthBase2 = ImplodeDetail::Series(2, 1);

// Match length of each length code with a literal tree: code i copies i + 3 bytes.
inline constexpr auto ExplodeLengthBase3 = ImplodeDetail::Series(3, 1);

// Extra-bit counts of the length codes: only code 63 is followed by 8 bits added to its length.
// The distance tree is built with it too; a distance leaf's count is never read.
inline constexpr auto ExplodeLengthExtra = [] {
  std::array<std::uint16_t, Implode::CodeSymbols> extra{};
  extra[Implode::CodeSymbols - 1] = Implode::ExtraLengthBits;
  return extra;
}();

// Distance bases of the 4 KB dictionary: code i stands for 1 + 64 i, plus 6 plain low bits.
inline constexpr auto ExplodeDistanceBase4K = ImplodeDetail::Series(1, 64);

// Distance bases of the 8 KB dictionary: code i stands for 1 + 128 i, plus 7 plain low bits.
inline constexpr auto ExplodeDistanceBase8K = ImplodeDetail::Series(1, 128);

static_assert(ExplodeLengthBase2[63] == 65 && ExplodeLengthBase3[63] == 66);
static_assert(ExplodeDistanceBase4K[63] == 4033 && ExplodeDistanceBase8K[63] == 8065);
static_assert(ExplodeLengthExtra[62] == 0 && ExplodeLengthExtra[63] == 8);

// Reads a packed table of code lengths bytewise: a byte holding the number of runs less one,
// then one byte per run, the repeat count less one in its high nibble and the code length less
// one in its low nibble. The runs must fill lengths exactly: ResultFormatError at once for a run
// that would pass its end, or after the last run when they fall short; ResultOk otherwise.
ResultCode ReadPackedLengths(StreamState& state, std::span<std::uint16_t> lengths);

// Decodes items into Window until UncompressedSize bytes are written or the input runs out, and
// writes the window out through FlushWindow. LiteralTree says whether literals are coded with
// the literal tree or sent as 8 plain bits; LowDistanceBits is 7 for the 8 KB and 6 for the 4 KB
// dictionary. Each table is the tree of a complete code, with the first-level width that its
// build left; literals and literalBits are not used without a literal tree. On return the bit
// input stands just behind the last bit consumed. Defined for the four variants.
template <bool LiteralTree, std::uint8_t LowDistanceBits>
ResultCode ExplodeLoop(StreamState& state, const DecodeEntry* literals, const DecodeEntry* lengths,
                       const DecodeEntry* distances, std::int32_t literalBits,
                       std::int32_t lengthBits, std::int32_t distanceBits);

}  // namespace archive
