// Constant tables of the DEFLATE format (RFC 1951, sections 3.2.5 to 3.2.7), and those of
// Deflate64 where they differ.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace archive {

// Order in which a dynamic block header sends the code lengths of the code-length alphabet.
inline constexpr std::uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

// Base lengths of length symbols 257 to 285, then 0 for the unused symbols 286 and 287.
inline constexpr std::uint16_t InflateLengthBase[31] = {
    3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};

// Extra-bit counts of length symbols 257 to 285; 99 makes symbols 286 and 287 invalid codes.
inline constexpr std::uint16_t InflateLengthExtra[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// Base distances of distance symbols 0 to 29; symbols 30 and 31 have no entry.
inline constexpr std::uint16_t InflateDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// Extra-bit counts of distance symbols 0 to 29.
inline constexpr std::uint16_t InflateDistanceExtra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                           4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                           9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Deflate64 (ZIP method 9) gives length symbol 285 base 3 and 16 extra bits, lengths 3 to 65538
// instead of the single length 258, and distance symbols 30 and 31 bases 32769 and 49153 with 14
// extra bits each, distances up to 65536. Every other entry is deflate's.
inline constexpr auto Inflate64LengthBase = [] {
  std::array<std::uint16_t, 31> bases{};
  std::copy(std::begin(InflateLengthBase), std::end(InflateLengthBase), bases.begin());
  bases[285 - 257] = 3;
  return bases;
}();
inline constexpr auto Inflate64LengthExtra = [] {
  std::array<std::uint16_t, 31> extra{};
  std::copy(std::begin(InflateLengthExtra), std::end(InflateLengthExtra), extra.begin());
  extra[285 - 257] = 16;
  return extra;
}();
inline constexpr auto Inflate64DistanceBase = [] {
  std::array<std::uint16_t, 32> bases{};
  std::copy(std::begin(InflateDistanceBase), std::end(InflateDistanceBase), bases.begin());
  bases[30] = 32769;
  bases[31] = 49153;
  return bases;
}();
inline constexpr auto Inflate64DistanceExtra = [] {
  std::array<std::uint16_t, 32> extra{};
  std::copy(std::begin(InflateDistanceExtra), std::end(InflateDistanceExtra), extra.begin());
  extra[30] = extra[31] = 14;
  return extra;
}();

// Code lengths of the fixed literal/length code (RFC 1951, 3.2.6): the symbols from each bound on
// up to the next one have the given length.
inline constexpr std::uint16_t FixedLiteralBounds[4] = {0, 144, 256, 280};
inline constexpr std::uint16_t FixedLiteralLengths[4] = {8, 9, 7, 8};
inline constexpr std::uint16_t FixedLiteralCount = 288;    // symbols of the fixed literal code
inline constexpr std::uint16_t FixedDistanceCount = 30;    // distance symbols with a fixed code
inline constexpr std::uint16_t Fixed64DistanceCount = 32;  // the same in Deflate64: all 32
inline constexpr std::uint16_t FixedDistanceLength = 5;    // every fixed distance code is 5 bits

}  // namespace archive
