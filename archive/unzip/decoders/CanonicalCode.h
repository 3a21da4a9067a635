// What a list of code lengths makes of a canonical prefix code (RFC 1951, 3.2.2): how many codes
// of each length, whether they fill the code space, and the codes themselves in the bit-reversed
// form that the table builders enter them in (the code's first bit lowest, as the decoders take
// the input bits).
#pragma once

#include <cstdint>
#include <span>

#include "archive/unzip/decoders/DecodeTable.h"

namespace archive {

struct CodeShape {
  std::int32_t PerLength[MaxCodeLength + 1];  // codes of each length; [0]: symbols without one
  int Shortest;                               // shortest and longest code length present; 0 when
  int Longest;                                // there are none or the lengths are refused outright
  std::int32_t Unassigned;                    // patterns of the longest length that no symbol uses
  bool NoCodes;                               // every length is 0
  TableResult Result;  // complete, incomplete or bad lengths, as BuildDecodeTable would
                       // judge them when memory does not run out
};

// The shape of the code given by lengths (one per symbol, 0 for a symbol without a code). A
// length above MaxCodeLength, only codes of length 16, or over-subscribed lengths make it
// TableBadLengths; all lengths 0 are TableComplete with NoCodes; a single code of length 1 counts
// as complete.
CodeShape ShapeOf(std::span<const std::uint16_t> lengths);

// The same from the number of symbols of each length, perLength[0] those without a code, for
// lengths of at most MaxCodeLength that were counted while they were read.
CodeShape ShapeOfCounts(const std::int32_t (&perLength)[MaxCodeLength + 1]);

// The code that follows a code of the given length, both bit-reversed: 1 added to the code
// written backwards. The result is also the bit-reversed form of the next code of any greater
// length, since the canonical code of a longer length only appends zero bits to it.
inline std::uint32_t NextReversedCode(std::uint32_t code, int length) {
  std::uint32_t bit = 1u << (length - 1);
  while (code & bit) {
    code ^= bit;
    bit >>= 1;
  }
  return code | bit;
}

}  // namespace archive
