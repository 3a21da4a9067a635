// Canonical codes (RFC 1951, 3.2.2) from code lengths, entered bit-reversed, first stream bit in
// the lowest index bit.
#include "archive/unzip/FastDecodeTable.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "archive/unzip/InflateTables.h"

namespace archive {

namespace {

constexpr std::uint32_t MaxLength = 15;

constexpr std::uint32_t Cell(std::uint32_t kind, std::uint32_t value, std::uint32_t extra,
                             std::uint32_t bits) {
  return (value << 16) | (kind << 8) | (extra << 4) | bits;
}

constexpr std::uint32_t InvalidCell = Cell(FastInvalid, 0, 0, 0);

// Bytes with their bits in reverse order.
constexpr auto ReversedBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
      r |= ((b >> i) & 1) << (7 - i);
    table[b] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

// A code of length bits (at most 15) with its first bit lowest.
std::uint32_t Reverse(std::uint32_t code, std::uint32_t length) {
  const std::uint32_t reversed16 =
      (static_cast<std::uint32_t>(ReversedBytes[code & 0xFF]) << 8) | ReversedBytes[code >> 8];
  return reversed16 >> (16 - length);
}

std::uint32_t LiteralCell(std::uint32_t symbol, std::uint32_t bits) {
  if (symbol < 256) return Cell(FastLiteral, symbol, 0, bits);
  if (symbol == 256) return Cell(FastEndOfBlock, 0, 0, bits);
  const std::uint32_t index = symbol - 257;
  if (index >= 29) return Cell(FastInvalid, 0, 0, bits);  // 286 and 287
  return Cell(FastBase, InflateLengthBase[index], InflateLengthExtra[index], bits);
}

std::uint32_t DistanceCell(std::uint32_t symbol, std::uint32_t bits) {
  if (symbol >= 30) return Cell(FastInvalid, 0, 0, bits);
  return Cell(FastBase, InflateDistanceBase[symbol], InflateDistanceExtra[symbol], bits);
}

// symbolCell(symbol, bits) is the cell of a symbol, with the code bits it takes at its level.
template <typename Table, typename SymbolCell>
void Build(std::span<const std::uint16_t> lengths, Table& table, SymbolCell symbolCell) {
  constexpr std::uint32_t mainBits = Table::Bits;
  constexpr std::uint32_t mainSize = 1u << mainBits;

  std::uint32_t perLength[MaxLength + 1] = {};
  for (const std::uint16_t length : lengths)
    ++perLength[length];
  perLength[0] = 0;
  // A complete code covers every cell; otherwise the cells no code reaches stay invalid.
  std::uint32_t space = 0;
  for (std::uint32_t length = 1; length <= MaxLength; ++length) {
    space += perLength[length] << (MaxLength - length);
  }
  const bool complete = space == 1u << MaxLength;
  if (!complete) std::fill(table.Cells, table.Cells + mainSize, InvalidCell);
  std::uint32_t nextCode[MaxLength + 1] = {};
  for (std::uint32_t length = 1, code = 0; length <= MaxLength; ++length) {
    code = (code + perLength[length - 1]) << 1;
    nextCode[length] = code;
  }

  // The second-level tables: for each first-level index that longer codes start with, a table
  // wide enough for the longest of them. Only the few indices of long codes are visited.
  std::uint32_t codes[320];
  std::uint16_t longSymbols[320];
  std::uint32_t longCount = 0;
  std::uint8_t subWidth[mainSize];
  std::uint32_t subStart[mainSize];
  for (std::uint32_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const std::uint32_t length = lengths[symbol];
    if (length == 0) continue;
    codes[symbol] = Reverse(nextCode[length]++, length);
    if (length > mainBits) {
      longSymbols[longCount++] = static_cast<std::uint16_t>(symbol);
      subWidth[codes[symbol] & (mainSize - 1)] = 0;
      subStart[codes[symbol] & (mainSize - 1)] = 0;  // no table yet
    }
  }
  for (std::uint32_t i = 0; i < longCount; ++i) {
    const std::uint32_t symbol = longSymbols[i];
    std::uint8_t& width = subWidth[codes[symbol] & (mainSize - 1)];
    width = std::max<std::uint8_t>(width, static_cast<std::uint8_t>(lengths[symbol] - mainBits));
  }
  std::uint32_t used = mainSize;
  for (std::uint32_t i = 0; i < longCount; ++i) {
    const std::uint32_t index = codes[longSymbols[i]] & (mainSize - 1);
    if (subStart[index] != 0) continue;  // this index has its table already
    subStart[index] = used;
    table.Cells[index] = Cell(FastLink, used, subWidth[index], mainBits);
    if (!complete) std::fill_n(table.Cells + used, 1u << subWidth[index], InvalidCell);
    used += 1u << subWidth[index];
    assert(used <= std::size(table.Cells));
  }

  for (std::uint32_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const std::uint32_t length = lengths[symbol];
    if (length == 0) continue;
    const std::uint32_t code = codes[symbol];
    if (length <= mainBits) {
      const std::uint32_t cell = symbolCell(symbol, length);
      for (std::uint32_t index = code; index < mainSize; index += 1u << length) {
        table.Cells[index] = cell;
      }
    } else {
      const std::uint32_t prefix = code & (mainSize - 1);
      const std::uint32_t rest = length - mainBits;
      const std::uint32_t cell = symbolCell(symbol, rest);
      const std::uint32_t size = 1u << subWidth[prefix];
      for (std::uint32_t index = code >> mainBits; index < size; index += 1u << rest) {
        table.Cells[subStart[prefix] + index] = cell;
      }
    }
  }
}

}  // namespace

void BuildFastLiteralTable(std::span<const std::uint16_t> lengths, FastLiteralTable& table) {
  Build(lengths, table,
        [](std::uint32_t symbol, std::uint32_t bits) { return LiteralCell(symbol, bits); });
}

void BuildFastDistanceTable(std::span<const std::uint16_t> lengths, FastDistanceTable& table) {
  Build(lengths, table,
        [](std::uint32_t symbol, std::uint32_t bits) { return DistanceCell(symbol, bits); });
}

}  // namespace archive
