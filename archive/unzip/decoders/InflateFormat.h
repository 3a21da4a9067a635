// The two formats that inflate decodes: DEFLATE (ZIP method 8, RFC 1951) and Deflate64 (ZIP
// method 9). Deflate64 is deflate with matches that reach back 64 KB: the same blocks, codes and
// headers, with other meanings for length symbol 285 and distance symbols 30 and 31
// (InflateTables.h), and so distances up to 65536 and lengths up to 65538. The decoder runs the
// same routines for both, with the tables and the history of the format.
#pragma once

#include <cstdint>
#include <span>

#include "archive/unzip/decoders/InflateTables.h"

namespace archive {

enum class InflateVariant : std::uint8_t {
  Deflate,
  Deflate64,
};

struct InflateFormat {
  InflateVariant Variant;
  std::uint32_t History;  // the longest distance: the output kept in front of new bytes
  std::span<const std::uint16_t> LengthBase;     // of length symbols 257 to 287
  std::span<const std::uint16_t> LengthExtra;    //
  std::span<const std::uint16_t> DistanceBase;   // of the distance symbols that have a meaning;
  std::span<const std::uint16_t> DistanceExtra;  // those beyond them are invalid codes
  std::uint16_t FixedDistanceCount;  // distance symbols that the fixed code of 5 bits decodes
};

inline constexpr InflateFormat DeflateFormat{InflateVariant::Deflate, 0x8000,
                                             InflateLengthBase,       InflateLengthExtra,
                                             InflateDistanceBase,     InflateDistanceExtra,
                                             FixedDistanceCount};

inline constexpr InflateFormat Deflate64Format{InflateVariant::Deflate64, 0x10000,
                                               Inflate64LengthBase,       Inflate64LengthExtra,
                                               Inflate64DistanceBase,     Inflate64DistanceExtra,
                                               Fixed64DistanceCount};

}  // namespace archive
