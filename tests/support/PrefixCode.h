// Prefix codes given by their code lengths, as DEFLATE and the implode trees send them.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/TestSupport.h"

// Code lengths by symbol; 0: the symbol has no code.
using Lengths = std::vector<std::uint16_t>;

// The canonical codes of RFC 1951, 3.2.2: by increasing length, within one length by increasing
// symbol; each code's first bit in its highest position. Symbols of length 0 get 0.
std::vector<std::uint32_t> CanonicalCodes(const Lengths& lengths);

// A prefix code given by its lengths, with its canonical codes.
struct PrefixCode {
  Lengths lengths;
  std::vector<std::uint32_t> codes;

  explicit PrefixCode(Lengths codeLengths);
  // Writes the symbol's code, first bit first; a test failure when the symbol has no code.
  void Put(BitWriter& out, int symbol) const;
};

// The fixed codes of RFC 1951, 3.2.6: literal/length symbols 0 to 287, distance symbols 0 to 31
// (30 and 31 only for invalid streams).
Lengths FixedLiteralSymbolLengths();
const PrefixCode& FixedLiteralCode();
const PrefixCode& FixedDistanceCode();
