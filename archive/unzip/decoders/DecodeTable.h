// Multi-level lookup tables for the canonical prefix codes of deflated and imploded data.
//
// A code no longer than the first-level index width is decoded with one lookup on the next input
// bits (first stream bit in the lowest index bit); a longer code goes through link cells into
// smaller sub-tables indexed by the bits that follow. All tables of one build form a chain, each
// preceded by a header cell, so the whole tree is released by walking the chain.
#pragma once

#include <cstdint>
#include <span>

namespace archive {

// One cell of a table.
struct DecodeEntry {
  std::uint8_t operation;  // extra-bit count (leaf above simpleCount), OpEndOfBlock, OpLiteral,
                           // OpLinkBase + sub-table width (link) or OpInvalid
  std::uint8_t bitCount;   // input bits the decoder drops when it uses the cell
  std::uint16_t value;     // the symbol, or its base value; in a header cell the number of cells
  DecodeEntry* link;       // the sub-table of a link cell; in a header cell the next table
};

// Extra-bit counts go up to 16 (Deflate64's length symbol 285); the other operations lie above.
inline constexpr std::uint8_t OpEndOfBlock = 17;  // leaf of a plain symbol of 256 or more
inline constexpr std::uint8_t OpLiteral = 18;     // leaf of a plain symbol below 256
inline constexpr std::uint8_t OpLinkBase = 18;    // a link cell's operation is 18 + its width
inline constexpr std::uint8_t OpInvalid = 99;     // a bit pattern that decodes to no symbol

inline constexpr int MaxCodeLength = 16;  // longest code length a build accepts
inline constexpr int MaxTableBits = 15;   // widest table: its cell count fits the header's value

// Results of BuildDecodeTable.
enum TableResult : std::int32_t {
  TableComplete = 0,    // complete code (or no lengths at all, or a single code of length 1)
  TableIncomplete = 1,  // some bit patterns belong to no symbol; they are invalid cells
  TableBadLengths = 2,  // a length above 16, over-subscribed lengths, or a symbol that needs
                        // bases/extraBits when they are absent; no table remains
  TableNoMemory = 3,    // a table could not be allocated; no table remains
};

// Builds the lookup tables for the code given by lengths (one code length per symbol, 0 for a
// symbol without a code; lengths.size() is the symbol count, at most 65535).
//
// Symbols below simpleCount are plain: the cell holds the symbol, with OpLiteral below 256 and
// OpEndOfBlock from 256 on. A symbol s from simpleCount on takes value = bases[s - simpleCount]
// and operation = low 8 bits of extraBits[s - simpleCount]. An empty span means the table is
// absent, and such a symbol then fails the build with TableBadLengths; a symbol beyond the end of
// a present span gets invalid cells (how distance symbols 30 and 31 decode as invalid codes).
//
// lookupBits is the wanted first-level width on entry (above MaxTableBits taken as MaxTableBits);
// it is raised to the shortest and then lowered to the longest code length, and holds the width
// used on return, or 0 when no table was built. The first-level table is stored in table; on
// TableComplete and TableIncomplete the caller releases it with FreeDecodeTable (it is null when
// every length is 0); on the other results table is null and nothing is left to release.
// Codes whose lengths are all 16 would need a first level of 2^16 cells; no such code can be
// complete, and it is refused with TableBadLengths.
TableResult BuildDecodeTable(std::span<const std::uint16_t> lengths, std::uint16_t simpleCount,
                             std::span<const std::uint16_t> bases,
                             std::span<const std::uint16_t> extraBits, DecodeEntry*& table,
                             std::int32_t& lookupBits);

// Releases the first-level table and every table chained after it; null releases nothing.
void FreeDecodeTable(DecodeEntry* table);

}  // namespace archive
