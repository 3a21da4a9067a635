// Methods 2 to 5 (reduced with compression factors 1 to 4): the constant tables of the decoder
// and its follower-set reader.
#pragma once

#include <array>
#include <cstdint>

#include "archive/packdefs.h"
#include "archive/unzip/StreamState.h"
#include "archive/unzip/decoders/Decoders.h"

namespace archive {

namespace Reduce {
inline constexpr int Symbols = 256;
inline constexpr int MaxFollowers = 64;               // cells per follower set
inline constexpr std::uint8_t FollowerCountBits = 6;  // width of a set's element count
inline constexpr std::uint8_t LiteralBits = 8;        // width of a symbol sent as is
inline constexpr std::uint8_t EscapeByte = 0x90;      // starts a back-reference (or a literal 0x90)
inline constexpr std::uint32_t RingSize = 0x4000;     // the expander's ring at the start of Window
inline constexpr std::int32_t MinMatch = 3;           // a length field of 0 copies 3 bytes
}  // namespace Reduce

// Bits needed to index a follower set of n elements (entry 0 is never used).
inline constexpr auto FollowerIndexBits = [] {
  std::array<std::uint8_t, 256> bits{};
  bits[0] = 8;
  for (int n = 1; n < 256; ++n) {
    std::uint8_t width = 1;
    while ((1 << width) < n)
      ++width;
    bits[n] = width;
  }
  return bits;
}();
static_assert(FollowerIndexBits[1] == 1 && FollowerIndexBits[2] == 1 && FollowerIndexBits[3] == 2 &&
              FollowerIndexBits[32] == 5 && FollowerIndexBits[33] == 6 &&
              FollowerIndexBits[63] == 6 && FollowerIndexBits[129] == 8);

// Low bits of the escape value that hold a back-reference's length, for factors 1 to 4.
inline constexpr std::uint32_t ReduceLengthMask[4] = {127, 63, 31, 15};
// Shift that brings the escape value's distance bits down, for factors 1 to 4.
inline constexpr std::uint32_t ReduceDistanceShift[4] = {7, 6, 5, 4};
// Mask of the escape value's distance bits once shifted, for factors 1 to 4.
inline constexpr std::uint32_t ReduceDistanceMask[4] = {1, 3, 7, 15};

// Set i lists the symbols that may follow symbol i, in stream order.
using FollowerSet = std::array<std::uint16_t, Reduce::MaxFollowers>;

// Reads the 256 follower sets at the start of the stream, for symbol 255 down to 0: a 6-bit
// count, then that many 8-bit symbols. Cells beyond a set's count keep their zero.
void ReadFollowerSets(StreamState& state, FollowerSet* followerTable, std::uint8_t* followerCount);

}  // namespace archive
