// The packed tables of the fast inflate loop decode every bit pattern as the multi-level tables
// of the exact loop do: the same symbol meaning, the same number of bits, and an invalid cell
// wherever the exact tables have one; in deflate and in Deflate64, whose length symbol 285 has 16
// extra bits and whose distance symbols 30 and 31 have a meaning.
#include "archive/unzip/decoders/FastDecodeTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archive/unzip/decoders/CanonicalCode.h"
#include "archive/unzip/decoders/DecodeTable.h"
#include "archive/unzip/decoders/InflateFormat.h"

using namespace archive;

namespace {

using Lengths = std::vector<std::uint16_t>;
constexpr int PatternBits = 15;  // the longest deflate code

// What a table makes of the next input bits.
struct Decoded {
  bool Valid;
  std::uint32_t Kind;   // a FastCellKind: literal, base or end of block
  std::uint32_t Value;  // the byte or the base value
  std::uint32_t Extra;  // extra-bit count of a base value
  std::uint32_t Bits;   // bits the code takes

  bool operator==(const Decoded& other) const {
    if (!Valid || !other.Valid) return Valid == other.Valid;
    return Kind == other.Kind && Value == other.Value && Extra == other.Extra && Bits == other.Bits;
  }
};

std::ostream& operator<<(std::ostream& out, const Decoded& d) {
  if (!d.Valid) return out << "invalid";
  return out << "kind " << d.Kind << " value " << d.Value << " extra " << d.Extra << " bits "
             << d.Bits;
}

Decoded ExactDecode(const DecodeEntry* table, int bits, std::uint32_t pattern) {
  if (!table) return {false, 0, 0, 0, 0};
  const DecodeEntry* cell = table + (pattern & ((1u << bits) - 1));
  std::uint32_t taken = 0;
  while (cell->operation > OpLiteral && cell->operation != OpInvalid) {
    taken += cell->bitCount;
    const int width = cell->operation - OpLinkBase;
    cell = cell->link + ((pattern >> taken) & ((1u << width) - 1));
  }
  if (cell->operation == OpInvalid) return {false, 0, 0, 0, 0};
  taken += cell->bitCount;
  if (cell->operation == OpLiteral) return {true, FastLiteral, cell->value, 0, taken};
  if (cell->operation == OpEndOfBlock) return {true, FastEndOfBlock, 0, 0, taken};
  return {true, FastBase, cell->value, cell->operation, taken};
}

template <typename Table>
Decoded FastDecode(const Table& table, std::uint32_t pattern) {
  constexpr bool literalTable = Table::KindShift == FastKindShift;
  std::uint32_t cell = table.Cells[pattern & ((1u << Table::Bits) - 1)];
  if (literalTable) {
    // The loop extracts the index of the next symbol with the low 16 bits of any first-level
    // cell: a literal's gives the first level's width, no other cell's a wider one.
    const std::uint32_t width = (cell >> 8) & 0xFF;
    if (KindOf<Table>(cell) == FastLiteral) {
      EXPECT_EQ(width, FastLiteralBits);
    } else {
      EXPECT_LE(width, FastLiteralBits);
    }
  }
  const bool linked = KindOf<Table>(cell) == FastLink;
  if (linked) {
    EXPECT_EQ(CellBits(cell), Table::Bits);
    const std::uint32_t width = CellCodeBits(cell);
    cell = table.Cells[ValueOf<Table>(cell) + ((pattern >> Table::Bits) & ((1u << width) - 1))];
  }
  const std::uint32_t kind = KindOf<Table>(cell);
  if (kind == FastInvalid) return {false, 0, 0, 0, 0};
  // The second level counts the bits from the start of the symbol.
  if (linked) {
    EXPECT_GT(CellBits(cell), Table::Bits);
    if (kind != FastLiteral) {
      EXPECT_GT(CellCodeBits(cell), Table::Bits);
    }
  }
  // The literal's kind is tested as a flag of its own: no other kind may have it.
  if (literalTable) {
    EXPECT_EQ((cell & FastLiteralFlag) != 0, kind == FastLiteral);
  }
  if (kind == FastBase) {
    // The loop takes the code's length as the cell shifted down by 8, modulo 64.
    EXPECT_EQ((cell >> 8) & 63, CellCodeBits(cell));
    return {true, kind, CellValue(cell), CellExtra(cell), CellCodeBits(cell)};
  }
  if (kind == FastEndOfBlock) {
    EXPECT_EQ(CellBits(cell), CellCodeBits(cell));
  }
  return {true, kind, kind == FastEndOfBlock ? 0 : ValueOf<Table>(cell), 0, CellBits(cell)};
}

void ExpectSameDecoding(const Lengths& lengths, bool literal, const InflateFormat& format,
                        const std::string& what) {
  SCOPED_TRACE(what);
  const CodeShape shape = ShapeOf(lengths);
  ASSERT_NE(shape.Result, TableBadLengths);
  DecodeEntry* exact = nullptr;
  std::int32_t exactBits = literal ? 9 : 6;
  const TableResult built = literal ? BuildDecodeTable(lengths, 257, format.LengthBase,
                                                       format.LengthExtra, exact, exactBits)
                                    : BuildDecodeTable(lengths, 0, format.DistanceBase,
                                                       format.DistanceExtra, exact, exactBits);
  ASSERT_EQ(built, shape.Result);
  auto fastLiterals = std::make_unique<FastLiteralTable>();
  auto fastDistances = std::make_unique<FastDistanceTable>();
  if (literal) {
    BuildFastLiteralTable(lengths, shape, format.Variant, *fastLiterals);
  } else {
    BuildFastDistanceTable(lengths, shape, format.Variant, *fastDistances);
  }
  int differences = 0;
  for (std::uint32_t pattern = 0; pattern < (1u << PatternBits) && differences < 5; ++pattern) {
    const Decoded want = ExactDecode(exact, exactBits, pattern);
    const Decoded got =
        literal ? FastDecode(*fastLiterals, pattern) : FastDecode(*fastDistances, pattern);
    if (!(got == want)) {
      ADD_FAILURE() << "pattern " << pattern << ": fast " << got << ", exact " << want;
      ++differences;
    }
  }
  FreeDecodeTable(exact);
}

// Builds both kinds of table for the lengths and compares them on every 15-bit pattern, for both
// formats.
void ExpectSameDecoding(const Lengths& lengths, bool literal, const std::string& what) {
  for (const InflateFormat* format : {&DeflateFormat, &Deflate64Format}) {
    SCOPED_TRACE(format == &DeflateFormat ? "deflate" : "Deflate64");
    ExpectSameDecoding(lengths, literal, *format, what);
  }
}

// Random code lengths: leaves of a random binary tree no deeper than maxLength, for count of the
// symbols; with complete false some leaves stay unused.
Lengths RandomLengths(std::mt19937& random, std::size_t symbols, std::size_t count, int maxLength,
                      bool complete) {
  std::vector<int> leaves{0};
  while (leaves.size() < count) {
    const std::size_t pick = random() % leaves.size();
    if (leaves[pick] >= maxLength) continue;
    const int depth = ++leaves[pick];
    leaves.push_back(depth);
  }
  if (!complete && leaves.size() > 1) leaves.pop_back();
  std::vector<std::size_t> order(symbols);
  for (std::size_t i = 0; i < symbols; ++i)
    order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  Lengths lengths(symbols, 0);
  for (std::size_t i = 0; i < leaves.size(); ++i)
    lengths[order[i]] = static_cast<std::uint16_t>(leaves[i]);
  return lengths;
}

Lengths FixedLiteralCode() {
  Lengths lengths(288);
  for (int s = 0; s < 288; ++s)
    lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return lengths;
}

TEST(FastDecodeTable, LiteralCodesDecodeAsTheExactTables) {
  // Symbols 0..n-1 of lengths 1, 2, ..., 15, 15: codes that need the second level, one per
  // length, and the end-of-block code among the longest.
  Lengths skewed(257, 0);
  for (int s = 0; s < 15; ++s)
    skewed[s] = static_cast<std::uint16_t>(s + 1);
  skewed[256] = 15;
  ExpectSameDecoding(FixedLiteralCode(), true, "fixed code, with 286 and 287");
  ExpectSameDecoding(skewed, true, "lengths 1 to 15");
  std::mt19937 random(3221);
  for (int round = 0; round < 40; ++round) {
    const std::size_t symbols = 257 + random() % 32;
    const std::size_t count = 2 + random() % (symbols - 1);
    ExpectSameDecoding(RandomLengths(random, symbols, count, 15, true), true,
                       "random, round " + std::to_string(round));
  }
}

TEST(FastDecodeTable, DistanceCodesDecodeAsTheExactTables) {
  struct Case {
    const char* What;
    Lengths Code;
  };
  const Case cases[] = {
      {"fixed: 30 symbols of 5 bits", Lengths(30, 5)},
      {"30 and 31 included", Lengths(32, 5)},
      {"no code at all", Lengths(30, 0)},
      {"one code of one bit", {0, 0, 1}},
      {"one code of 15 bits, longer than the first level", {0, 15}},
      {"codes of 9 to 15 bits only", {9, 10, 11, 12, 13, 14, 15, 15}},
      {"incomplete, two levels", {1, 0, 3, 9, 12, 12}},
  };
  for (const Case& c : cases)
    ExpectSameDecoding(c.Code, false, c.What);
  std::mt19937 random(1951);
  for (int round = 0; round < 40; ++round) {
    const std::size_t symbols = 1 + random() % 32;
    const std::size_t count = 1 + random() % symbols;
    ExpectSameDecoding(RandomLengths(random, symbols, count, 15, round % 2 == 0), false,
                       "random, round " + std::to_string(round));
  }
}

}  // namespace
