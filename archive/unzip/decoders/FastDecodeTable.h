// Packed decoding tables for the fast inflate loop: 32-bit cells in a first-level table indexed by
// the next MainBits input bits and second-level tables for the longer codes. They decode exactly
// what the multi-level tables of DecodeTable.h decode for the same code lengths; a pattern that
// belongs to no symbol, or to a symbol with no meaning (length symbols 286 and 287, and in deflate
// distance symbols 30 and 31), is an invalid cell, at which the fast loop hands over to the exact
// one.
#pragma once

#include <cstdint>
#include <span>

#include "archive/unzip/decoders/CanonicalCode.h"
#include "archive/unzip/decoders/InflateFormat.h"

namespace archive {

// What a cell holds: (value << 16) | (codeBits << 8) | bits, and its kind in three bits of its
// own: bits 29 to 31 in the literal/length and code-length tables, bits 12 to 14 in the distance
// tables (whose values take all 16 bits).
//   bits      all the bits the symbol takes from its start: its code, and a base value's extra
//             bits behind it (a link: the first level's bits). Alone in the low six bits, so
//             that a shift by the cell itself (which takes the count modulo 64 on the machines we
//             build for, written as cell & 63) drops them, and a bit count kept modulo 64 can
//             be lowered by the whole cell: neither step first picks the count out, and both lie
//             on the path from one lookup to the next.
//   codeBits  the code's own length, where a base value's extra bits start (a link: the index
//             width of its second-level table). A base value's kind is 0, so that the cell
//             shifted down by 8, taken modulo 64, is that length. A literal/length table's
//             literal holds FastLiteralBits here instead: its low 16 bits are then the start and
//             width of the first-level index of the symbol behind it, the operand of one bit
//             field extraction (BEXTR). Every other first-level cell of that table holds at most
//             FastLiteralBits, so that the same extraction stays inside the table.
//   kind      a FastCellKind; the literal's is a bit of its own, tested alone.
//   value     the byte, the base length or distance, or a link's second-level index.
// A second-level cell, too, counts its bits from the start of the symbol.
enum FastCellKind : std::uint32_t {
  FastBase = 0,        // value: base length or distance; bits - codeBits extra bits follow
  FastLiteral = 1,     // value: the byte
  FastEndOfBlock = 2,  //
  FastLink = 4,        // value: index of the second-level table; codeBits: its index width
  FastInvalid = 6,     //
};

inline constexpr std::uint32_t FastKindShift = 29;          // literal/length, code-length tables
inline constexpr std::uint32_t FastDistanceKindShift = 12;  // distance tables
inline constexpr std::uint32_t FastKindMask = 7u << FastKindShift;
inline constexpr std::uint32_t FastDistanceKindMask = 7u << FastDistanceKindShift;
inline constexpr std::uint32_t FastLiteralFlag = FastLiteral << FastKindShift;

inline constexpr std::uint32_t CellBits(std::uint32_t cell) {
  return cell & 63;
}
inline constexpr std::uint32_t CellCodeBits(std::uint32_t cell) {
  return (cell >> 8) & 15;
}
inline constexpr std::uint32_t CellExtra(std::uint32_t cell) {  // of a base value: up to 16
  return CellBits(cell) - CellCodeBits(cell);                   // (Deflate64's length 285)
}
// The kind of a cell of a literal/length or code-length table, and of a distance table.
inline constexpr std::uint32_t CellKind(std::uint32_t cell) {
  return cell >> FastKindShift;
}
inline constexpr std::uint32_t DistanceCellKind(std::uint32_t cell) {
  return (cell & FastDistanceKindMask) >> FastDistanceKindShift;
}
// The value of a base cell, or of any distance cell.
inline constexpr std::uint32_t CellValue(std::uint32_t cell) {
  return cell >> 16;
}
// The value of a literal/length table's cell of another kind: the kind bits left out.
inline constexpr std::uint32_t CellSymbolValue(std::uint32_t cell) {
  return (cell & ~FastKindMask) >> 16;
}

// Literal/length codes: 11 bits at the first level, second-level tables of up to 4 more bits for
// at most 288 codes. Distance codes: 8 bits, then up to 7 more for at most 32 codes. The
// code-length code of a dynamic block header: 7 bits, its longest code, in one level.
inline constexpr std::uint32_t FastLiteralBits = 11;
inline constexpr std::uint32_t FastDistanceBits = 8;
inline constexpr std::uint32_t FastCodeLengthBits = 7;

template <std::uint32_t MainBits, std::uint32_t SecondLevelCells, std::uint32_t KindAt>
struct FastTable {
  static constexpr std::uint32_t Bits = MainBits;
  static constexpr std::uint32_t KindShift = KindAt;
  std::uint32_t Cells[(1u << MainBits) + SecondLevelCells];
};

using FastLiteralTable = FastTable<FastLiteralBits, 288u << (15 - FastLiteralBits), FastKindShift>;
using FastDistanceTable =
    FastTable<FastDistanceBits, 32u << (15 - FastDistanceBits), FastDistanceKindShift>;
using FastCodeLengthTable = FastTable<FastCodeLengthBits, 0, FastKindShift>;

// The kind and the value of a cell of the table.
template <typename Table>
constexpr std::uint32_t KindOf(std::uint32_t cell) {
  return (cell >> Table::KindShift) & 7;
}
template <typename Table>
constexpr std::uint32_t ValueOf(std::uint32_t cell) {
  return Table::KindShift == FastKindShift ? CellSymbolValue(cell) : CellValue(cell);
}

// A code-length code's cells are base cells of a run of lengths: the run's shortest length, the
// length it repeats and whether that is the previous one in the value, and the run's extra bits
// behind the code. The symbols 0 to 15 are runs of one of themselves, without extra bits; 16
// repeats the previous length 3 to 6 times, 17 and 18 give 3 to 10 and 11 to 138 zeros (2, 3 and
// 7 extra bits). The fields are picked out without a branch on the symbol.
inline constexpr std::uint32_t CodeLengthRun(std::uint32_t base, std::uint32_t length,
                                             bool previous) {
  return base | length << 4 | std::uint32_t{previous} << 8;
}
inline constexpr std::uint32_t CodeLengthRunBase(std::uint32_t cell) {
  return CellValue(cell) & 15;
}
// The length that the run repeats, given the one before it.
inline constexpr std::uint32_t CodeLengthRunLength(std::uint32_t cell, std::uint32_t previous) {
  const std::uint32_t value = CellValue(cell);
  return ((value >> 4) & 15) | (previous & (0u - ((value >> 8) & 1)));
}

// Builds the tables of a literal/length code (symbols 0-255 literals, 256 end of block, 257-285
// lengths), of a distance code, or of the code-length code (symbols 0-18 as runs), from lengths
// that a BuildDecodeTable would accept and their shape (ShapeOf). Lengths and distances have the
// meanings of the variant's format.
void BuildFastLiteralTable(std::span<const std::uint16_t> lengths, const CodeShape& shape,
                           InflateVariant variant, FastLiteralTable& table);
void BuildFastDistanceTable(std::span<const std::uint16_t> lengths, const CodeShape& shape,
                            InflateVariant variant, FastDistanceTable& table);
void BuildFastCodeLengthTable(std::span<const std::uint16_t> lengths, const CodeShape& shape,
                              FastCodeLengthTable& table);

// The packed tables of one block.
struct FastTables {
  FastLiteralTable Literals;
  FastDistanceTable Distances;
};

// The tables of the fixed codes (RFC 1951, 3.2.6) of the variant, built once, when first asked
// for.
const FastTables& FixedCodeFastTables(InflateVariant variant);

}  // namespace archive
