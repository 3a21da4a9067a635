// Canonical codes (RFC 1951, 3.2.2) from code lengths, entered bit-reversed, first stream bit in
// the lowest index bit.
//
// The first level is filled by doubling instead of cell by cell: while its first 2^L cells are
// right for every code of up to L bits, a copy of them right behind is right for 2^(L+1) cells
// (a code of length k <= L repeats every 2^k cells), and each code of length L + 1 then takes the
// one cell of those that is its own. A table of a small block's few codes thus costs about one
// store per code and a few block copies, where storing each code's cell in every cell that it
// owns would cost one store per cell of the table.
#include "archive/unzip/decoders/FastDecodeTable.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "archive/unzip/decoders/InflateTables.h"

namespace archive {

namespace {

constexpr std::uint32_t MaxLength = 15;  // the longest code length of the deflate codes

template <std::uint32_t KindShift>
constexpr std::uint32_t Cell(std::uint32_t kind, std::uint32_t value, std::uint32_t codeBits,
                             std::uint32_t bits) {
  return (value << 16) | (kind << KindShift) | (codeBits << 8) | bits;
}

constexpr auto LiteralCell = Cell<FastKindShift>;
constexpr auto DistanceCell = Cell<FastDistanceKindShift>;

template <typename Table>
constexpr std::uint32_t InvalidCell = Cell<Table::KindShift>(FastInvalid, 0, 0, 0);

// The cell of each symbol of a format without its code: the bits field holds only the extra
// bits. SymbolCell adds the code's length to both bit fields (to a literal's bits alone).
using LiteralCellList = std::array<std::uint32_t, 288>;
using DistanceCellList = std::array<std::uint32_t, 32>;

constexpr LiteralCellList LiteralCellsOf(const InflateFormat& format) {
  LiteralCellList cells{};
  for (std::uint32_t symbol = 0; symbol < cells.size(); ++symbol) {
    const std::uint32_t length = symbol - 257;  // index into the length tables from 257 on
    if (symbol < 256) {
      cells[symbol] = LiteralCell(FastLiteral, symbol, FastLiteralBits, 0);
    } else if (symbol == 256) {
      cells[symbol] = LiteralCell(FastEndOfBlock, 0, 0, 0);
    } else if (length < 29) {
      cells[symbol] =
          LiteralCell(FastBase, format.LengthBase[length], 0, format.LengthExtra[length]);
    } else {
      cells[symbol] = InvalidCell<FastLiteralTable>;  // 286 and 287
    }
  }
  return cells;
}

constexpr DistanceCellList DistanceCellsOf(const InflateFormat& format) {
  DistanceCellList cells{};
  for (std::uint32_t symbol = 0; symbol < cells.size(); ++symbol) {
    cells[symbol] =
        symbol < format.DistanceBase.size()
            ? DistanceCell(FastBase, format.DistanceBase[symbol], 0, format.DistanceExtra[symbol])
            : InvalidCell<FastDistanceTable>;  // 30 and 31 in deflate
  }
  return cells;
}

constexpr LiteralCellList LiteralCells[2] = {LiteralCellsOf(DeflateFormat),
                                             LiteralCellsOf(Deflate64Format)};
constexpr DistanceCellList DistanceCells[2] = {DistanceCellsOf(DeflateFormat),
                                               DistanceCellsOf(Deflate64Format)};

constexpr std::size_t IndexOf(InflateVariant variant) {
  return static_cast<std::size_t>(variant);
}

constexpr auto CodeLengthCells = [] {
  constexpr std::uint32_t runBase[3] = {3, 3, 11};  // of symbols 16, 17 and 18
  constexpr std::uint32_t runExtra[3] = {2, 3, 7};
  std::array<std::uint32_t, 19> cells{};
  for (std::uint32_t symbol = 0; symbol < 16; ++symbol)
    cells[symbol] = LiteralCell(FastBase, CodeLengthRun(1, symbol, false), 0, 0);
  for (std::uint32_t symbol = 16; symbol < 19; ++symbol) {
    cells[symbol] = LiteralCell(FastBase, CodeLengthRun(runBase[symbol - 16], 0, symbol == 16), 0,
                                runExtra[symbol - 16]);
  }
  return cells;
}();

// The cell of a symbol whose code is length bits long. A literal's codeBits stay as its list
// has them.
template <typename Table>
constexpr std::uint32_t SymbolCell(std::uint32_t symbolCell, std::uint32_t length) {
  const bool literal = KindOf<Table>(symbolCell) == FastLiteral;
  return symbolCell + (literal ? length : length * 0x101u);
}

// The symbols that have a code in canonical order (by length, within a length by symbol), with
// their codes bit-reversed.
template <std::size_t Symbols>
struct CanonicalCodes {
  std::uint16_t Symbol[Symbols];
  std::uint32_t Count;
};

template <std::size_t Symbols>
void ListCodes(std::span<const std::uint16_t> lengths, const CodeShape& shape,
               CanonicalCodes<Symbols>& codes) {
  std::uint32_t start[MaxLength + 1];
  std::uint32_t next = 0;
  for (std::uint32_t length = 1; length <= MaxLength; ++length) {
    start[length] = next;
    next += static_cast<std::uint32_t>(shape.PerLength[length]);
  }
  codes.Count = next;
  for (std::uint32_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const std::uint32_t length = lengths[symbol];
    if (length != 0) codes.Symbol[start[length]++] = static_cast<std::uint16_t>(symbol);
  }
}

// Bytes written backwards, for the bit-reversed codes.
constexpr auto ReversedBytes = [] {
  std::array<std::uint8_t, 256> reversed{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t r = 0;
    for (std::uint32_t bit = 0; bit < 8; ++bit)
      r |= ((b >> bit) & 1) << (7 - bit);
    reversed[b] = static_cast<std::uint8_t>(r);
  }
  return reversed;
}();

// A code of up to 15 bits written backwards. The canonical codes are counted up plainly and
// reversed one by one: each reversal stands alone, where adding 1 to a reversed code would make
// every code wait for the one before it (and branch on its trailing bits).
inline std::uint32_t Reversed(std::uint32_t code, std::uint32_t length) {
  const std::uint32_t both =
      (std::uint32_t{ReversedBytes[code & 0xFF]} << 8) | ReversedBytes[code >> 8];
  return both >> (16 - length);
}

// The first level: the codes of up to MainBits bits, by doubling; the cells that no code of that
// length reaches stay invalid, to become links below. Returns the next canonical code at the
// length the loop ended with (codeLength), and the index of its symbol in next.
template <typename Table, std::size_t Symbols>
std::uint32_t FillFirstLevel(const CodeShape& shape, const CanonicalCodes<Symbols>& codes,
                             const std::array<std::uint32_t, Symbols>& symbolCells, Table& table,
                             std::uint32_t& next, std::uint32_t& codeLength) {
  constexpr int mainBits = static_cast<int>(Table::Bits);
  std::uint32_t* const cells = table.Cells;
  int level = std::min(shape.Shortest, mainBits);  // cells[0..2^level) are right so far
  std::fill_n(cells, 1u << level, InvalidCell<Table>);
  std::uint32_t code = 0;
  next = 0;
  codeLength = static_cast<std::uint32_t>(shape.Shortest);
  for (int length = shape.Shortest; length <= std::min(shape.Longest, mainBits); ++length) {
    for (; level < length; ++level)
      std::copy_n(cells, 1u << level, cells + (1u << level));
    code <<= static_cast<std::uint32_t>(length) - codeLength;
    codeLength = static_cast<std::uint32_t>(length);
    for (std::int32_t n = shape.PerLength[length]; n > 0; --n) {
      const std::uint16_t symbol = codes.Symbol[next++];
      cells[Reversed(code, codeLength)] = SymbolCell<Table>(symbolCells[symbol], codeLength);
      ++code;
    }
  }
  for (; level < mainBits; ++level)
    std::copy_n(cells, 1u << level, cells + (1u << level));
  return code;
}

// The codes longer than MainBits, from codes.Symbol[next] on: the codes that begin with the same
// MainBits bits follow one another, the longest last, and share a second-level table as wide as
// the longest of them needs, behind a link cell at their first-level index.
template <typename Table, std::size_t Symbols>
void FillSecondLevel(std::span<const std::uint16_t> lengths, const CodeShape& shape,
                     const CanonicalCodes<Symbols>& codes,
                     const std::array<std::uint32_t, Symbols>& symbolCells, Table& table,
                     std::uint32_t next, std::uint32_t code, std::uint32_t codeLength) {
  constexpr std::uint32_t mainBits = Table::Bits;
  constexpr std::uint32_t mainMask = (1u << mainBits) - 1;
  std::uint32_t reversed[Symbols];
  for (std::uint32_t i = next; i < codes.Count; ++i) {
    const std::uint32_t length = lengths[codes.Symbol[i]];
    code <<= length - codeLength;
    codeLength = length;
    reversed[i] = Reversed(code, length);
    ++code;
  }
  std::uint32_t* const cells = table.Cells;
  std::uint32_t used = 1u << mainBits;
  for (std::uint32_t first = next; first < codes.Count;) {
    const std::uint32_t prefix = reversed[first] & mainMask;
    std::uint32_t last = first;
    while (last + 1 < codes.Count && (reversed[last + 1] & mainMask) == prefix)
      ++last;
    const std::uint32_t width = lengths[codes.Symbol[last]] - mainBits;
    const std::uint32_t size = 1u << width;
    assert(used + size <= std::size(table.Cells));
    std::uint32_t* const sub = cells + used;
    // In a complete code the codes under a link fill its table.
    if (shape.Unassigned > 0) std::fill_n(sub, size, InvalidCell<Table>);
    cells[prefix] = Cell<Table::KindShift>(FastLink, used, width, mainBits);
    for (std::uint32_t i = first; i <= last; ++i) {
      const std::uint16_t symbol = codes.Symbol[i];
      const std::uint32_t rest = lengths[symbol] - mainBits;
      const std::uint32_t cell = SymbolCell<Table>(symbolCells[symbol], lengths[symbol]);
      for (std::uint32_t index = reversed[i] >> mainBits; index < size; index += 1u << rest)
        sub[index] = cell;
    }
    used += size;
    first = last + 1;
  }
}

template <typename Table, std::size_t Symbols>
void Build(std::span<const std::uint16_t> lengths, const CodeShape& shape,
           const std::array<std::uint32_t, Symbols>& symbolCells, Table& table) {
  assert(lengths.size() <= Symbols && shape.Result != TableBadLengths);
  assert(shape.Longest <= static_cast<int>(MaxLength));
  if (shape.NoCodes) {
    std::fill_n(table.Cells, 1u << Table::Bits, InvalidCell<Table>);
    return;
  }
  CanonicalCodes<Symbols> codes;
  ListCodes(lengths, shape, codes);
  std::uint32_t next;
  std::uint32_t codeLength;
  const std::uint32_t code = FillFirstLevel(shape, codes, symbolCells, table, next, codeLength);
  if (next < codes.Count) {
    FillSecondLevel(lengths, shape, codes, symbolCells, table, next, code, codeLength);
  }
}

}  // namespace

void BuildFastLiteralTable(std::span<const std::uint16_t> lengths, const CodeShape& shape,
                           InflateVariant variant, FastLiteralTable& table) {
  Build(lengths, shape, LiteralCells[IndexOf(variant)], table);
}

void BuildFastDistanceTable(std::span<const std::uint16_t> lengths, const CodeShape& shape,
                            InflateVariant variant, FastDistanceTable& table) {
  Build(lengths, shape, DistanceCells[IndexOf(variant)], table);
}

void BuildFastCodeLengthTable(std::span<const std::uint16_t> lengths, const CodeShape& shape,
                              FastCodeLengthTable& table) {
  assert(shape.Longest <= static_cast<int>(FastCodeLengthBits));
  Build(lengths, shape, CodeLengthCells, table);
}

namespace {

FastTables BuildFixedCodeTables(const InflateFormat& format) {
  std::uint16_t literalLengths[FixedLiteralCount];
  for (std::size_t range = 0; range < 4; ++range) {
    const std::size_t end = range + 1 < 4 ? FixedLiteralBounds[range + 1] : FixedLiteralCount;
    std::fill(literalLengths + FixedLiteralBounds[range], literalLengths + end,
              FixedLiteralLengths[range]);
  }
  std::uint16_t distanceLengths[Fixed64DistanceCount];
  std::fill(std::begin(distanceLengths), std::end(distanceLengths), FixedDistanceLength);
  const std::span<const std::uint16_t> distances(distanceLengths, format.FixedDistanceCount);
  FastTables built;
  BuildFastLiteralTable(literalLengths, ShapeOf(literalLengths), format.Variant, built.Literals);
  BuildFastDistanceTable(distances, ShapeOf(distances), format.Variant, built.Distances);
  return built;
}

}  // namespace

const FastTables& FixedCodeFastTables(InflateVariant variant) {
  if (variant == InflateVariant::Deflate64) {
    static const FastTables deflate64 = BuildFixedCodeTables(Deflate64Format);
    return deflate64;
  }
  static const FastTables deflate = BuildFixedCodeTables(DeflateFormat);
  return deflate;
}

}  // namespace archive
