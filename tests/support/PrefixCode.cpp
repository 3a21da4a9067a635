#include "tests/support/PrefixCode.h"

#include <gtest/gtest.h>

std::vector<std::uint32_t> CanonicalCodes(const Lengths& lengths) {
  std::uint32_t perLength[17] = {};
  for (auto length : lengths)
    if (length) ++perLength[length];
  std::uint32_t next[17] = {};
  std::uint32_t code = 0;
  for (int bits = 1; bits <= 16; ++bits) {
    code = (code + perLength[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

PrefixCode::PrefixCode(Lengths codeLengths)
    : lengths(std::move(codeLengths)), codes(CanonicalCodes(lengths)) {}

void PrefixCode::Put(BitWriter& out, int symbol) const {
  ASSERT_NE(lengths.at(symbol), 0) << "symbol " << symbol << " has no code";
  out.Code(codes[symbol], lengths[symbol]);
}

Lengths FixedLiteralSymbolLengths() {
  Lengths lengths(288);
  for (int s = 0; s < 288; ++s)
    lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return lengths;
}

const PrefixCode& FixedLiteralCode() {
  static const PrefixCode code(FixedLiteralSymbolLengths());
  return code;
}

const PrefixCode& FixedDistanceCode() {
  static const PrefixCode code(Lengths(32, 5));
  return code;
}
