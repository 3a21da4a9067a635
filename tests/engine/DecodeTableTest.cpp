#include "archive/unzip/decoders/DecodeTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "archive/unzip/decoders/InflateTables.h"
#include "tests/support/PrefixCode.h"

using namespace archive;

namespace {

// Base values and extra-bit counts that tell n symbols apart: entry i has base 1000 + i and
// i % 14 extra bits.
std::vector<std::uint16_t> TestBases(std::size_t n) {
  std::vector<std::uint16_t> bases(n);
  for (std::size_t i = 0; i < n; ++i)
    bases[i] = static_cast<std::uint16_t>(1000 + i);
  return bases;
}
std::vector<std::uint16_t> TestExtra(std::size_t n) {
  std::vector<std::uint16_t> extra(n);
  for (std::size_t i = 0; i < n; ++i)
    extra[i] = static_cast<std::uint16_t>(i % 14);
  return extra;
}

std::uint32_t Reversed(std::uint32_t code, int length) {
  std::uint32_t out = 0;
  for (int i = 0; i < length; ++i)
    out |= ((code >> (length - 1 - i)) & 1) << i;
  return out;
}

// Follows input bits (first bit lowest) through the tree as a decoder does; returns the leaf or
// invalid cell reached and the number of bits it consumed.
std::pair<const DecodeEntry*, int> Lookup(const DecodeEntry* table, int lookupBits,
                                          std::uint32_t bits) {
  const DecodeEntry* cell = table + (bits & ((1u << lookupBits) - 1));
  int used = 0;
  while (cell->operation > OpLiteral && cell->operation != OpInvalid) {
    used += cell->bitCount;
    const int width = cell->operation - OpLinkBase;
    cell = cell->link + ((bits >> used) & ((1u << width) - 1));
  }
  return {cell, used + cell->bitCount};
}

// Index widths of the tables in the chain, in chain order, read from the header cells.
std::vector<int> ChainWidths(const DecodeEntry* table) {
  std::vector<int> widths;
  for (const DecodeEntry* t = table; t; t = (t - 1)->link) {
    int width = 0;
    while ((1u << width) < (t - 1)->value)
      ++width;
    widths.push_back(width);
  }
  return widths;
}

struct Cell {
  std::uint8_t operation;
  std::uint8_t bitCount;
  std::uint16_t value;  // not compared for invalid cells
};
Cell Invalid(std::uint8_t bitCount) {
  return {OpInvalid, bitCount, 0};
}

using Values = std::vector<std::uint16_t>;

template <std::size_t N>
Values ValuesOf(const std::uint16_t (&table)[N]) {
  return Values(table, table + N);
}

struct TableCase {
  const char* name;
  Lengths lengths;
  std::uint16_t simpleCount;
  Values bases;  // empty: absent
  Values extra;  // empty: absent
  std::int32_t wantedBits;
  TableResult result;
  std::int32_t bitsAfter;
  std::vector<Cell> firstLevel;          // the exact first-level cells; empty: not checked
  std::map<int, int> tablesPerWidth;     // how many tables of each width the chain holds
  std::optional<int> widestSecondLevel;  // largest width linked from the first level
};

void PrintTo(const TableCase& c, std::ostream* os) {
  *os << c.name;
}

// 255 codes of 8 bits, symbol 256 of 11 bits and 112 codes of 15 bits: a complete code whose
// long codes would open 6-bit tables below a 9-bit first level, were it not for the end-of-block
// cap at 11 bits.
Lengths CappedLengths(bool endOfBlockLong) {
  Lengths lengths(369, 0);
  for (int s = 0; s < 255; ++s)
    lengths[s] = 8;
  for (int s = 257; s < 369; ++s)
    lengths[s] = 15;
  lengths[256] = 11;
  // Swapping the lengths of symbols 256 and 257 keeps the code's shape and lifts the cap to 15.
  if (endOfBlockLong) std::swap(lengths[256], lengths[257]);
  return lengths;
}

Lengths OneCode(std::size_t count, std::size_t symbol, std::uint16_t length) {
  Lengths lengths(count, 0);
  lengths[symbol] = length;
  return lengths;
}

// 15 codes of 4 bits; below the last 4-bit prefix one code of 6, four of 7 and four of 8 bits.
// The sub-table opened for the 6-bit code grows to 3 bits, since the four 7-bit codes exactly fill
// the space it gains, but not to 4, since the 8-bit codes would leave half of that level empty.
Lengths WidenedOnce() {
  Lengths lengths(15, 4);
  lengths.push_back(6);
  lengths.insert(lengths.end(), 4, 7);
  lengths.insert(lengths.end(), 4, 8);
  return lengths;
}

// 1, 2, 3, ..., 15, 15: complete, with a chain of ever deeper sub-tables.
Lengths Skewed() {
  Lengths lengths;
  for (std::uint16_t n = 1; n <= 15; ++n)
    lengths.push_back(n);
  lengths.push_back(15);
  return lengths;
}

const TableCase TableCases[] = {
    {"FixedLiteralCode",
     FixedLiteralSymbolLengths(),
     257,
     ValuesOf(InflateLengthBase),
     ValuesOf(InflateLengthExtra),
     7,
     TableComplete,
     7,
     {},
     {{7, 1}, {1, 76}, {2, 28}},
     2},
    {"ThirtyCodesOfFiveBitsLeaveTwoInvalidCells",
     Lengths(30, 5),
     0,
     ValuesOf(InflateDistanceBase),
     ValuesOf(InflateDistanceExtra),
     5,
     TableIncomplete,
     5,
     {},
     {{5, 1}},
     std::nullopt},
    {"SingleCodeOfOneBitIsComplete",
     OneCode(19, 3, 1),
     19,
     {},
     {},
     7,
     TableComplete,
     1,
     {{OpLiteral, 1, 3}, Invalid(1)},
     {{1, 1}},
     std::nullopt},
    {"SingleCodeOfThreeBitsIsIncomplete",
     OneCode(30, 7, 3),
     0,
     TestBases(30),
     TestExtra(30),
     6,
     TableIncomplete,
     3,
     {{7 % 14, 3, 1007},
      Invalid(3),
      Invalid(3),
      Invalid(3),
      Invalid(3),
      Invalid(3),
      Invalid(3),
      Invalid(3)},
     {{3, 1}},
     std::nullopt},
    {"OneAndTwoBitsLeaveOnePattern",
     {1, 2},
     2,
     {},
     {},
     7,
     TableIncomplete,
     2,
     {{OpLiteral, 1, 0}, {OpLiteral, 2, 1}, {OpLiteral, 1, 0}, Invalid(2)},
     {{2, 1}},
     std::nullopt},
    // The single code is symbol 5, and its unassigned pattern is invalid although symbols with
    // length 0 follow it.
    {"SingleCodeAmongBasedSymbols",
     OneCode(30, 5, 1),
     0,
     TestBases(30),
     TestExtra(30),
     7,
     TableComplete,
     1,
     {{5, 1, 1005}, Invalid(1)},
     {{1, 1}},
     std::nullopt},
    {"LookupBitsLoweredToLongest",
     {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 8},
     13,
     {},
     {},
     9,
     TableComplete,
     8,
     {},
     {{8, 1}},
     std::nullopt},
    {"LookupBitsRaisedToShortest",
     {10, 11, 12, 13, 14, 15},
     6,
     {},
     {},
     9,
     TableIncomplete,
     10,
     {},
     {},
     std::nullopt},
    {"EndOfBlockCapKeepsSecondLevelAtTwoBits",
     CappedLengths(false),
     257,
     TestBases(112),
     TestExtra(112),
     9,
     TableComplete,
     9,
     {},
     {},
     2},
    {"EndOfBlockAtFifteenBitsLeavesSixBitTables",
     CappedLengths(true),
     257,
     TestBases(112),
     TestExtra(112),
     9,
     TableComplete,
     9,
     {},
     {},
     6},
    // Distance symbols 30 and 31 have no base or extra-bit entry: their cells are invalid.
    {"SymbolsBeyondTheBaseTableAreInvalid",
     Lengths(32, 5),
     0,
     ValuesOf(InflateDistanceBase),
     ValuesOf(InflateDistanceExtra),
     6,
     TableComplete,
     5,
     {},
     {{5, 1}},
     std::nullopt},
    {"SubTableWidenedWhileLongerCodesFillIt",
     WidenedOnce(),
     24,
     {},
     {},
     4,
     TableComplete,
     4,
     {},
     {{4, 1}, {3, 1}, {1, 2}},
     3},
    {"SkewedCodeWithOneBitFirstLevel",
     Skewed(),
     16,
     {},
     {},
     1,
     TableComplete,
     1,
     {},
     {},
     std::nullopt},
};

class DecodeTableCases : public testing::TestWithParam<TableCase> {};

TEST_P(DecodeTableCases, BuildsTheExpectedCells) {
  const TableCase& c = GetParam();
  const Values& bases = c.bases;
  const Values& extra = c.extra;
  DecodeEntry* table = nullptr;
  std::int32_t bits = c.wantedBits;
  const TableResult result = BuildDecodeTable(c.lengths, c.simpleCount, bases, extra, table, bits);
  ASSERT_EQ(result, c.result);
  ASSERT_EQ(bits, c.bitsAfter);
  ASSERT_NE(table, nullptr);

  for (std::size_t i = 0; i < c.firstLevel.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "cell " << i);
    EXPECT_EQ(table[i].operation, c.firstLevel[i].operation);
    EXPECT_EQ(table[i].bitCount, c.firstLevel[i].bitCount);
    if (c.firstLevel[i].operation != OpInvalid) {
      EXPECT_EQ(table[i].value, c.firstLevel[i].value);
    }
    EXPECT_EQ(table[i].link, nullptr);
  }
  if (!c.firstLevel.empty()) {
    EXPECT_EQ((table - 1)->value, c.firstLevel.size());
  }

  const std::vector<int> widths = ChainWidths(table);
  EXPECT_EQ(widths.front(), c.bitsAfter);
  if (!c.tablesPerWidth.empty()) {
    std::map<int, int> perWidth;
    for (int w : widths)
      ++perWidth[w];
    EXPECT_EQ(perWidth, c.tablesPerWidth);
  }

  // Every cell of every table is a leaf, a link into the chain or an invalid cell; a cleared cell
  // (bitCount 0) would mean a pattern that the build forgot.
  std::vector<const DecodeEntry*> chain;
  for (const DecodeEntry* t = table; t; t = (t - 1)->link)
    chain.push_back(t);
  int widestSecond = 0;
  for (const DecodeEntry* t : chain) {
    for (std::uint32_t i = 0; i < (t - 1)->value; ++i) {
      const DecodeEntry& cell = t[i];
      ASSERT_GE(cell.bitCount, 1);
      if (cell.operation > OpLiteral && cell.operation != OpInvalid) {
        ASSERT_LE(cell.operation, OpLinkBase + MaxTableBits);
        ASSERT_NE(std::find(chain.begin(), chain.end(), cell.link), chain.end());
        ASSERT_EQ((cell.link - 1)->value, 1u << (cell.operation - OpLinkBase));
        if (t == table) widestSecond = std::max(widestSecond, cell.operation - OpLinkBase);
      } else {
        EXPECT_EQ(cell.link, nullptr);
      }
    }
  }
  if (c.widestSecondLevel) {
    EXPECT_EQ(widestSecond, *c.widestSecondLevel);
  }

  // Every symbol's code leads to its own leaf and uses exactly its length.
  const std::vector<std::uint32_t> codes = CanonicalCodes(c.lengths);
  for (std::size_t s = 0; s < c.lengths.size(); ++s) {
    if (!c.lengths[s]) continue;
    SCOPED_TRACE(testing::Message() << "symbol " << s);
    const auto [leaf, used] = Lookup(table, bits, Reversed(codes[s], c.lengths[s]));
    EXPECT_EQ(used, c.lengths[s]);
    if (s < c.simpleCount) {
      EXPECT_EQ(leaf->operation, s < 256 ? OpLiteral : OpEndOfBlock);
      EXPECT_EQ(leaf->value, s);
    } else if (s - c.simpleCount < bases.size()) {
      EXPECT_EQ(leaf->operation, extra[s - c.simpleCount] & 0xFF);
      EXPECT_EQ(leaf->value, bases[s - c.simpleCount]);
    } else {
      EXPECT_EQ(leaf->operation, OpInvalid);
    }
  }
  FreeDecodeTable(table);
}

INSTANTIATE_TEST_SUITE_P(Edges, DecodeTableCases, testing::ValuesIn(TableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeTable, FixedLiteralCodeCells) {
  const Lengths lengths = FixedLiteralSymbolLengths();
  DecodeEntry* table = nullptr;
  std::int32_t bits = 7;
  ASSERT_EQ(BuildDecodeTable(lengths, 257, InflateLengthBase, InflateLengthExtra, table, bits),
            TableComplete);
  ASSERT_EQ(ChainWidths(table).size(), 105u);
  // 0000000 is the end of the block; 0001100 (reversed 0011000) is length symbol 268: 17, 1 bit.
  EXPECT_EQ(table[0].operation, OpEndOfBlock);
  EXPECT_EQ(table[0].value, 256);
  EXPECT_EQ(table[0].bitCount, 7);
  EXPECT_EQ(table[0b0011000].operation, 1);
  EXPECT_EQ(table[0b0011000].value, 17);
  // Literal 0 is 00110000: its first 7 bits reversed, 0001100, link to a one-bit table.
  const DecodeEntry& link = table[0b0001100];
  EXPECT_EQ(link.operation, OpLinkBase + 1);
  EXPECT_EQ(link.bitCount, 7);
  EXPECT_EQ(link.link[0].operation, OpLiteral);
  EXPECT_EQ(link.link[0].value, 0);
  EXPECT_EQ(link.link[0].bitCount, 1);
  // Symbols 286 and 287 (11000110, 11000111) are invalid codes.
  const DecodeEntry& high = table[Reversed(0b1100011, 7)];
  EXPECT_EQ(high.link[0].operation, OpInvalid);
  EXPECT_EQ(high.link[1].operation, OpInvalid);
  FreeDecodeTable(table);
}

struct RefusedCase {
  const char* name;
  Lengths lengths;
  std::uint16_t simpleCount;
  std::int32_t bitsAfter;
};

TEST(DecodeTable, RefusedLengthsLeaveNoTable) {
  Lengths seventeen(19, 3);
  seventeen[12] = 17;
  Lengths needTables(19, 0);
  for (int s = 0; s < 16; ++s)
    needTables[s] = 4;  // symbols 10 to 15 need bases; the table for 0 to 9 is made by then
  const RefusedCase cases[] = {
      {"ThreeCodesOfOneBit", {1, 1, 1}, 3, 1},
      {"LengthOfSeventeen", seventeen, 19, 0},
      {"AllLengthsSixteen", {16, 16, 0, 16}, 4, 0},
      {"BasedSymbolWithoutTables", needTables, 10, 4},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeEntry sentinel{};
    DecodeEntry* table = &sentinel;  // must be overwritten
    std::int32_t bits = 7;
    EXPECT_EQ(BuildDecodeTable(c.lengths, c.simpleCount, {}, {}, table, bits), TableBadLengths);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(bits, c.bitsAfter);
  }
}

TEST(DecodeTable, AllLengthsZeroIsCompleteWithoutTable) {
  const Lengths zeros(30, 0);
  DecodeEntry sentinel{};
  DecodeEntry* table = &sentinel;
  std::int32_t bits = 6;
  EXPECT_EQ(BuildDecodeTable(zeros, 0, InflateDistanceBase, InflateDistanceExtra, table, bits),
            TableComplete);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(bits, 0);
  FreeDecodeTable(nullptr);  // releases nothing
}

}  // namespace
