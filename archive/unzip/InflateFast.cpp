#include "archive/unzip/InflateFast.h"

#include <algorithm>
#include <cstring>

#include "archive/unzip/FastInput.h"

namespace archive {

namespace {

inline std::uint64_t LowBits(std::uint64_t bits, std::uint32_t count) {
  return bits & ((std::uint64_t{1} << count) - 1);
}

// Copies length bytes from distance back in pieces of 16 or 8 bytes, which may write up to 15
// bytes past the end. A piece never reads bytes it writes itself: a distance below 8 repeats a
// pattern of the distance's period instead.
inline void CopyFast(std::uint8_t* to, std::uint32_t distance, std::uint32_t length) {
  const std::uint8_t* from = to - distance;
  std::uint8_t* const end = to + length;
  if (distance >= 16) {
    do {
      std::memcpy(to, from, 16);
      to += 16;
      from += 16;
    } while (to < end);
  } else if (distance >= 8) {
    do {
      std::memcpy(to, from, 8);
      to += 8;
      from += 8;
    } while (to < end);
  } else {
    // Sixteen bytes of the period, stored at steps of a whole number of periods.
    std::uint8_t pattern[16];
    std::memcpy(pattern, from, 8);  // the period first, then doubled up to 16 bytes
    for (std::uint32_t filled = distance; filled < 16; filled *= 2) {
      std::memcpy(pattern + filled, pattern, std::min<std::uint32_t>(filled, 16 - filled));
    }
    // The largest whole number of periods in 16 bytes, for periods of 1 to 7.
    static constexpr std::uint8_t Step[8] = {0, 16, 16, 15, 16, 15, 12, 14};
    const std::uint32_t step = Step[distance];
    do {
      std::memcpy(to, pattern, 16);
      to += step;
    } while (to < end);
  }
}

// At least 56 valid bits in bits: eight bytes are loaded from next and the whole ones that fit
// are kept; the bits above count are those of the bytes that follow, loaded again next time.
inline void Refill(const std::uint8_t*& next, std::uint64_t& bits, std::uint32_t& count) {
  std::uint64_t word;
  std::memcpy(&word, next, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  bits |= word << count;
  next += (63 - count) >> 3;
  count |= 56;
}

inline void Drop(std::uint64_t& bits, std::uint32_t& count, std::uint32_t n) {
  bits >>= n;
  count -= n;
}

// The loop's working copies of the input and output positions, in locals of their own: stores
// through the output pointer could otherwise alias the input and the window in the compiler's
// view and force them back to memory every byte. The steps below take them by reference and are
// always inlined, so that they stay in registers.
struct FastRegisters {
  const std::uint8_t* Next;  // as FastInput
  const std::uint8_t* End;
  std::uint64_t Bits;
  std::uint32_t Count;
  std::uint8_t* Out;  // where the next output byte goes
};

// Makes sure that 56 bits are at hand: first reads more of the archive into the read-ahead when
// the loop has come to its end. False when there is nothing more the loop may read.
//
// Besides the 56 bits counted, bits holds the stream's following bits up to its top: a refill
// loads eight bytes and keeps only whole ones, and what lies above is those bytes' own bits. So
// a cell looked up before a refill stays right after it, and up to 64 bits of a refill can be
// used: up to four literals of at most 11 bits and the next lookup, or a match of at most 48 bits
// (deflate's longest) and the next lookup. Deflate64's matches may take up to 60 bits; the loop
// leaves those above MatchBitsLimit to the exact one.
[[gnu::always_inline]] inline bool LoadBits(StreamState& state, FastInput& input,
                                            FastRegisters& r) {
  if (r.Next > r.End) {
    input.Next = r.Next;
    input.Bits = r.Bits;
    input.Count = r.Count;
    const bool extended = ExtendFastInput(state, input);
    r.Next = input.Next;  // the read-ahead may have moved, also when nothing more came
    r.End = input.End;
    if (!extended) return false;
  }
  Refill(r.Next, r.Bits, r.Count);
  return true;
}

[[gnu::always_inline]] inline std::uint32_t LookUpLiteral(const FastRegisters& r,
                                                          const std::uint32_t* literalCells) {
  return literalCells[r.Bits & ((1u << FastLiteralBits) - 1)];
}

// A run of up to four literals at the first level; cell becomes the next symbol's cell.
[[gnu::always_inline]] inline void PutLiterals(FastRegisters& r, std::uint32_t& cell,
                                               const std::uint32_t* literalCells) {
  for (int i = 0; i < 4; ++i) {
    Drop(r.Bits, r.Count, CellBits(cell));
    *r.Out++ = static_cast<std::uint8_t>(CellValue(cell));
    cell = LookUpLiteral(r, literalCells);
    if (CellKind(cell) != FastLiteral) return;
  }
}

// What became of a symbol that is no first-level literal.
enum class SymbolEnd {
  Done,        // decoded and written; cell holds the next symbol's cell
  EndOfBlock,  // the end-of-block symbol, its bits dropped
  Exact,       // left for the exact loop: the registers still stand at its start
};

// The bits of a symbol that is no first-level literal, taken from a copy of the bit buffer: they
// go to the registers only once the symbol is known to be one the fast loop decodes, so that the
// exact loop can take any other over from its start.
struct SymbolBits {
  std::uint64_t Bits;
  std::uint32_t Taken;

  void Drop(std::uint32_t n) {
    Bits >>= n;
    Taken += n;
  }
  // Follows a link cell into its second-level table.
  std::uint32_t FollowLink(std::uint32_t cell, const std::uint32_t* cells) {
    if (CellKind(cell) != FastLink) return cell;
    Drop(CellBits(cell));
    return cells[CellValue(cell) + LowBits(Bits, CellExtra(cell))];
  }
  void CommitTo(FastRegisters& r) const {
    r.Bits = Bits;
    r.Count -= Taken;
  }
};

// The most bits a match may take in the loop: the rest of a refill's 64 bits holds the next
// symbol's lookup, and it stays below the 56 bits counted.
constexpr std::uint32_t MatchBitsLimit = 64 - FastLiteralBits;

// A length cell, its extra bits, the distance code and its extra bits, and the copy. The next
// symbol's lookup goes ahead of the copy, so that the two overlap.
template <InflateVariant Variant>
[[gnu::always_inline]] inline SymbolEnd DecodeMatch(FastRegisters& r, SymbolBits& symbol,
                                                    std::uint32_t& cell,
                                                    const std::uint32_t* literalCells,
                                                    const std::uint32_t* distanceCells,
                                                    std::intptr_t firstByte) {
  constexpr std::uint64_t distanceMask = (1u << FastDistanceBits) - 1;
  symbol.Drop(CellBits(cell));
  const std::uint32_t length =
      CellValue(cell) + static_cast<std::uint32_t>(LowBits(symbol.Bits, CellExtra(cell)));
  symbol.Drop(CellExtra(cell));

  const std::uint32_t distanceCell =
      symbol.FollowLink(distanceCells[symbol.Bits & distanceMask], distanceCells);
  const std::uint32_t distance =
      CellValue(distanceCell) +
      static_cast<std::uint32_t>(
          LowBits(symbol.Bits >> CellBits(distanceCell), CellExtra(distanceCell)));
  // An invalid distance code, or a distance that reaches before the start of the entry (the
  // exact loop writes the zeros): from the start of the symbol, the exact way.
  if (CellKind(distanceCell) != FastBase ||
      reinterpret_cast<std::intptr_t>(r.Out) - std::intptr_t{distance} < firstByte) {
    return SymbolEnd::Exact;
  }
  // Deflate64's length symbol 285 has 16 extra bits: with long codes its match can take more
  // bits than MatchBitsLimit (deflate's never do). The copy of up to 65538 bytes fits the
  // window's slack.
  if constexpr (Variant == InflateVariant::Deflate64) {
    if (symbol.Taken + CellBits(distanceCell) + CellExtra(distanceCell) > MatchBitsLimit) {
      return SymbolEnd::Exact;
    }
  }
  symbol.Drop(CellBits(distanceCell) + CellExtra(distanceCell));
  symbol.CommitTo(r);
  cell = LookUpLiteral(r, literalCells);
  CopyFast(r.Out, distance, length);
  r.Out += length;
  return SymbolEnd::Done;
}

// A symbol whose first-level cell is no literal: a length, a literal or the end of the block
// behind a link, or an invalid code.
template <InflateVariant Variant>
[[gnu::always_inline]] inline SymbolEnd DecodeOther(FastRegisters& r, std::uint32_t& cell,
                                                    const std::uint32_t* literalCells,
                                                    const std::uint32_t* distanceCells,
                                                    std::intptr_t firstByte) {
  SymbolBits symbol{r.Bits, 0};
  cell = symbol.FollowLink(cell, literalCells);
  switch (CellKind(cell)) {
    case FastBase:
      return DecodeMatch<Variant>(r, symbol, cell, literalCells, distanceCells, firstByte);
    case FastLiteral:
      symbol.Drop(CellBits(cell));
      symbol.CommitTo(r);
      *r.Out++ = static_cast<std::uint8_t>(CellValue(cell));
      cell = LookUpLiteral(r, literalCells);
      return SymbolEnd::Done;
    case FastEndOfBlock:
      symbol.Drop(CellBits(cell));
      symbol.CommitTo(r);
      return SymbolEnd::EndOfBlock;
    default:
      return SymbolEnd::Exact;
  }
}

template <InflateVariant Variant>
FastStop RunFastLoop(StreamState& state, InflateWindow& window, const FastTables& tables) {
  FastInput input;
  if (!EnterFastInput(state, input)) return FastStop::Input;
  const std::uint32_t* const literalCells = tables.Literals.Cells;
  const std::uint32_t* const distanceCells = tables.Distances.Cells;
  FastRegisters r{input.Next, input.End, input.Bits, input.Count, window.Next};
  std::uint8_t* segmentEnd = window.SegmentStart + InflateSegmentSize;
  std::intptr_t firstByte = FirstByteAddress(window);

  // Each round starts with 56 bits at hand and the next symbol's first-level cell in cell.
  FastStop stop = FastStop::Input;
  std::uint32_t cell = 0;
  if (LoadBits(state, input, r)) {
    cell = LookUpLiteral(r, literalCells);
    for (;;) {
      if (CellKind(cell) == FastLiteral) {
        PutLiterals(r, cell, literalCells);
      } else {
        const SymbolEnd end = DecodeOther<Variant>(r, cell, literalCells, distanceCells, firstByte);
        if (end != SymbolEnd::Done) {
          stop = end == SymbolEnd::EndOfBlock ? FastStop::EndOfBlock : FastStop::Symbol;
          break;
        }
      }
      if (r.Out >= segmentEnd) {
        window.Next = r.Out;
        if (!CompleteSegment(state, window)) {
          stop = FastStop::WriteError;
          break;
        }
        r.Out = window.Next;
        segmentEnd = window.SegmentStart + InflateSegmentSize;
        firstByte = FirstByteAddress(window);
      }
      if (!LoadBits(state, input, r)) break;  // stop stays FastStop::Input
    }
  }
  window.Next = r.Out;
  input.Next = r.Next;
  input.Bits = r.Bits;
  input.Count = r.Count;
  LeaveFastInput(state, input);
  return stop;
}

}  // namespace

FastStop InflateFast(StreamState& state, InflateWindow& window, const FastTables& tables,
                     InflateVariant variant) {
  if (variant == InflateVariant::Deflate64) {
    return RunFastLoop<InflateVariant::Deflate64>(state, window, tables);
  }
  return RunFastLoop<InflateVariant::Deflate>(state, window, tables);
}

}  // namespace archive
