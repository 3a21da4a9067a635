#include "archive/unzip/decoders/InflateFast.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "archive/unzip/decoders/FastInput.h"

namespace archive {

namespace {

// Copies length bytes from distance back, which may write up to 31 bytes past the end. A piece
// never reads bytes it writes itself: from 8 on, pieces as wide as the distance allows follow
// each other, and a distance below 8 repeats a pattern of its period. The first 32 bytes go
// without a test: most matches are no longer.
[[gnu::always_inline]] inline void CopyFast(std::uint8_t* to, std::uint32_t distance,
                                            std::uint32_t length) {
  const std::uint8_t* from = to - distance;
  std::uint8_t* const end = to + length;
  if (distance >= 16) [[likely]] {
    std::memcpy(to, from, 16);
    std::memcpy(to + 16, from + 16, 16);
    if (length <= 32) [[likely]]
      return;
    to += 32;
    from += 32;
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
    // Eight bytes of the period, made in a register from its first bytes (the bytes behind them
    // are read but not used), stored at steps of a whole number of periods.
    std::uint64_t pattern;
    std::memcpy(&pattern, from, sizeof pattern);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    pattern = __builtin_bswap64(pattern);
#endif
    const std::uint32_t periodBits = 8 * distance;
    pattern &= (std::uint64_t{1} << periodBits) - 1;
    for (std::uint32_t shift = periodBits; shift < 64; shift *= 2)
      pattern |= pattern << shift;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    pattern = __builtin_bswap64(pattern);
#endif
    // The largest whole number of periods in 8 bytes, for periods of 1 to 7.
    static constexpr std::uint8_t Step[8] = {0, 8, 8, 6, 8, 5, 6, 7};
    const std::uint32_t step = Step[distance];
    do {
      std::memcpy(to, &pattern, 8);
      to += step;
    } while (to < end);
  }
}

// The loop's working copies of the input and output positions, in locals of their own: stores
// through the output pointer could otherwise alias the input and the window in the compiler's
// view and force them back to memory every byte. The steps below take them by reference and are
// always inlined, so that they stay in registers.
//
// Count is kept modulo 64: only its low six bits are the number of valid bits in Bits, so that
// it can be lowered by a whole cell (FastDecodeTable.h) without the cell's bit count being
// picked out first.
struct FastRegisters {
  const std::uint8_t* Next;  // as FastInput
  const std::uint8_t* End;
  std::uint64_t Bits;
  std::uint32_t Count;
  std::uint8_t* Out;  // where the next output byte goes
};

// Drops the bits of a symbol, as its cell gives them.
[[gnu::always_inline]] inline void Take(FastRegisters& r, std::uint32_t cell) {
  r.Bits >>= cell & 63;
  r.Count -= cell;
}

// The instructions the loop is built for: the portable ones, or those and BMI1's and BMI2's.
enum class Isa { Portable, Bmi2 };

// The bits of a symbol that a cell takes, from the bits as they stood at its start. With BMI2 one
// BZHI, where the portable mask takes a shift of a constant, a not and an and, and a register for
// the constant (the compiler does not make BZHI of the expression); BZHI reads the count from the
// low byte of the cell, which holds the cell's bit count alone.
template <Isa Set>
[[gnu::always_inline]] inline std::uint64_t SymbolBits(std::uint64_t bits, std::uint32_t cell) {
#if defined(__x86_64__)
  if constexpr (Set == Isa::Bmi2) {
    std::uint64_t symbol;
    asm("bzhi %2, %1, %0" : "=r"(symbol) : "r"(bits), "r"(std::uint64_t{cell}) : "cc");
    return symbol;
  }
#endif
  return bits & ((std::uint64_t{1} << (cell & 63)) - 1);
}

// The first-level index of the literal/length symbol behind the one of cell (a first-level cell),
// from the bits as they stood at the start of that one. This is the lookup that each literal
// waits for. With BMI1 one BEXTR, where the portable form takes a shift and a mask: a literal's
// cell holds the start and width of that index in its low 16 bits (FastDecodeTable.h); a cell of
// another kind extracts fewer bits, an index in the table that its caller does not use. BEXTR
// reads only those 16 bits of its control register, so the cell's register is given as it
// stands, and the index comes out 64 bits wide: widening either would put a move on the path.
template <Isa Set>
[[gnu::always_inline]] inline std::uint64_t LiteralIndex(std::uint64_t bits, std::uint32_t cell) {
#if defined(__x86_64__)
  if constexpr (Set == Isa::Bmi2) {
    std::uint64_t index;
    asm("bextr %q2, %1, %0" : "=r"(index) : "r"(bits), "r"(cell) : "cc");
    return index;
  }
#endif
  return (bits >> (cell & 63)) & ((1u << FastLiteralBits) - 1);
}

// The extra bits of a base cell, from the bits as they stood at the start of its symbol: those
// between the code's length and all the bits it takes.
template <Isa Set>
[[gnu::always_inline]] inline std::uint32_t ExtraValue(std::uint64_t bits, std::uint32_t cell) {
  return static_cast<std::uint32_t>(SymbolBits<Set>(bits, cell) >> ((cell >> 8) & 63));
}

// At least 56 valid bits in Bits: eight bytes are loaded from Next and the whole ones that fit
// are kept. Besides the bits counted, Bits holds the stream's following bits up to its top: the
// bits above Count are those of the bytes that follow, loaded again next time. So a cell looked
// up before a refill stays right after it, and up to 64 bits of a refill can be used: up to four
// literals of at most 11 bits and the next lookup, or a match of at most 48 bits (deflate's
// longest) and the next lookup. Deflate64's matches may take up to 60 bits; the loop leaves
// those above MatchBitsLimit to the exact one.
[[gnu::always_inline]] inline void Refill(FastRegisters& r) {
  std::uint64_t word;
  std::memcpy(&word, r.Next, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  r.Bits |= word << (r.Count & 63);
  r.Next += 7 - ((r.Count >> 3) & 7);
  r.Count |= 56;
}

// Makes sure that 56 bits are at hand: first reads more of the archive into the read-ahead when
// the loop has come to its end. False when there is nothing more the loop may read.
[[gnu::always_inline]] inline bool LoadBits(StreamState& state, FastInput& input,
                                            FastRegisters& r) {
  if (r.Next > r.End) [[unlikely]] {
    input.Next = r.Next;
    input.Bits = r.Bits;
    input.Count = r.Count & 63;
    const bool extended = ExtendFastInput(state, input);
    r.Next = input.Next;  // the read-ahead may have moved, also when nothing more came
    r.End = input.End;
    if (!extended) return false;
  }
  Refill(r);
  return true;
}

[[gnu::always_inline]] inline std::uint32_t LookUpLiteral(const FastRegisters& r,
                                                          const std::uint32_t* literalCells) {
  return literalCells[r.Bits & ((1u << FastLiteralBits) - 1)];
}

// Writes the literal of cell; cell becomes the next symbol's cell.
[[gnu::always_inline]] inline void PutLiteral(FastRegisters& r, std::uint32_t& cell,
                                              const std::uint32_t* literalCells) {
  Take(r, cell);
  *r.Out++ = static_cast<std::uint8_t>(CellSymbolValue(cell));
  cell = LookUpLiteral(r, literalCells);
}

// A first-level literal of cell, with the bits behind it and the cell they look up, worked out
// ahead; then one more literal where that cell is one, its own next lookup again worked out ahead
// of the test. Worked out ahead, the lookups stand before the branches that pick the path, so
// that a path mispredicted does not have to wait for them again. after is the bits behind the
// literal as they stand after the last refill; lookAfter holds the same bits as they stood
// before it, of which these lookups read at most 22 (DecodeSymbols), so that the lookups do not
// wait for the refill.
template <Isa Set>
[[gnu::always_inline]] inline void PutLiterals(FastRegisters& r, std::uint32_t& cell,
                                               std::uint64_t after, std::uint64_t lookAfter,
                                               std::uint32_t following,
                                               const std::uint32_t* literalCells) {
  *r.Out++ = static_cast<std::uint8_t>(CellSymbolValue(cell));
  r.Bits = after;
  r.Count -= cell;
  cell = following;
  const std::uint64_t afterNext = r.Bits >> (cell & 63);
  const std::uint32_t followingNext = literalCells[LiteralIndex<Set>(lookAfter, cell)];
  if (!(cell & FastLiteralFlag)) return;
  *r.Out++ = static_cast<std::uint8_t>(CellSymbolValue(cell));
  r.Bits = afterNext;
  r.Count -= cell;
  cell = followingNext;
}

// What became of a symbol that is no first-level literal.
enum class SymbolEnd {
  Done,        // decoded and written; cell holds the next symbol's cell
  EndOfBlock,  // the end-of-block symbol, its bits dropped
  Exact,       // left for the exact loop: the registers still stand at its start
};

// The most bits a match may take in the loop: the rest of a refill's 64 bits holds the next
// symbol's lookup, and it stays below the 56 bits counted.
constexpr std::uint32_t MatchBitsLimit = 64 - FastLiteralBits;

// Follows a link cell into its second-level table.
template <typename Table>
[[gnu::always_inline]] inline std::uint32_t FollowLink(std::uint32_t cell, std::uint64_t bits,
                                                       const std::uint32_t* cells) {
  const std::uint32_t width = CellCodeBits(cell);
  return cells[ValueOf<Table>(cell) + ((bits >> Table::Bits) & ((1u << width) - 1))];
}

// Whether a match's distance may reach before the start of the entry: until the entry has put
// out the format's longest distance. After that the test is left out, and the loop has one value
// less to keep in a register.
enum class Reach { MayPrecedeEntry, WithinEntry };

// A symbol whose first-level cell is no literal: a length, a literal or the end of the block
// behind a link, or an invalid code. A match is its length cell, the extra bits, the distance
// code and its extra bits, and the copy; the next symbol's lookup goes ahead of the copy, so that
// the two overlap. Its bits are dropped as they are decoded; when it turns out to be one for the
// exact loop, the registers go back to its start.
template <InflateVariant Variant, Reach Reaches, Isa Set>
[[gnu::always_inline]] inline SymbolEnd DecodeOther(FastRegisters& r, std::uint32_t& cell,
                                                    const std::uint32_t* literalCells,
                                                    const std::uint32_t* distanceCells,
                                                    std::uint32_t distanceCell,
                                                    std::intptr_t firstByte) {
  if (cell & FastKindMask) [[unlikely]] {
    if (CellKind(cell) == FastLink) {
      cell = FollowLink<FastLiteralTable>(cell, r.Bits, literalCells);
      if (cell & FastLiteralFlag) {
        PutLiteral(r, cell, literalCells);
        return SymbolEnd::Done;
      }
      // A length code longer than the first level: its distance code starts further on.
      distanceCell = distanceCells[(r.Bits >> (cell & 63)) & ((1u << FastDistanceBits) - 1)];
    }
    if (cell & FastKindMask) {
      if (CellKind(cell) != FastEndOfBlock) return SymbolEnd::Exact;
      Take(r, cell);
      return SymbolEnd::EndOfBlock;
    }
  }

  const std::uint64_t startBits = r.Bits;
  const std::uint32_t startCount = r.Count;
  Take(r, cell);
  const std::uint32_t length = CellValue(cell) + ExtraValue<Set>(startBits, cell);

  if (distanceCell & FastDistanceKindMask) [[unlikely]] {
    if (DistanceCellKind(distanceCell) == FastLink) {
      distanceCell = FollowLink<FastDistanceTable>(distanceCell, r.Bits, distanceCells);
    }
    // An invalid distance code: from the start of the symbol, the exact way.
    if (distanceCell & FastDistanceKindMask) {
      r.Bits = startBits;
      r.Count = startCount;
      return SymbolEnd::Exact;
    }
  }
  const std::uint64_t distanceBits = r.Bits;
  Take(r, distanceCell);
  const std::uint32_t distance =
      CellValue(distanceCell) + ExtraValue<Set>(distanceBits, distanceCell);
  // A distance that reaches before the start of the entry (the exact loop writes the zeros), and
  // in Deflate64, whose length symbol 285 has 16 extra bits, a match that takes more bits than
  // MatchBitsLimit (deflate's never do): the exact way too. Deflate64's copy of up to 65538 bytes
  // fits the window's slack.
  bool exact = false;
  if constexpr (Reaches == Reach::MayPrecedeEntry) {
    exact = reinterpret_cast<std::intptr_t>(r.Out) - std::intptr_t{distance} < firstByte;
  }
  if constexpr (Variant == InflateVariant::Deflate64) {
    exact = exact || CellBits(cell) + CellBits(distanceCell) > MatchBitsLimit;
  }
  if (exact) [[unlikely]] {
    r.Bits = startBits;
    r.Count = startCount;
    return SymbolEnd::Exact;
  }
  cell = LookUpLiteral(r, literalCells);
  CopyFast(r.Out, distance, length);
  r.Out += length;
  return SymbolEnd::Done;
}

// The loop leaves for want of input: a segment it filled goes out first, so that the exact loop
// goes on from what it would have made itself.
inline FastStop LeaveForInput(StreamState& state, InflateWindow& window, FastRegisters& r) {
  window.Next = r.Out;
  if (!CompleteSegment(state, window)) return FastStop::WriteError;
  r.Out = window.Next;
  return FastStop::Input;
}

// The loop leaves DecodeSymbols<MayPrecedeEntry> for DecodeSymbols<WithinEntry> this way.
constexpr auto Grown = static_cast<FastStop>(-1);

// Decodes symbols until one stops the loop; starts and ends with 56 bits at hand and the next
// symbol's first-level cell in cell. With Reach::MayPrecedeEntry, also ends (Grown) once the
// entry has put out a whole history.
//
// Each round ends with a refill and the lookups of the symbol after the next one (following,
// distanceCell). A refill leaves all 64 bits of Bits the stream's, and literals take at most 22
// of them, so behind literals the bits that were at hand before the refill still hold the 38
// those lookups may read (a first-level length cell of up to 27 bits, Deflate64's symbol 285, and
// 11 behind it; and the second literal's lookup in PutLiterals): they read those, and need not
// wait for the refill's load. A match may take 53 bits, so after one they read the refilled
// bits.
template <InflateVariant Variant, Reach Reaches, Isa Set>
[[gnu::always_inline]] inline FastStop DecodeSymbols(StreamState& state, InflateWindow& window,
                                                     FastInput& input, FastRegisters& r,
                                                     std::uint32_t& cell,
                                                     const FastTables& tables) {
  const std::uint32_t* const literalCells = tables.Literals.Cells;
  const std::uint32_t* const distanceCells = tables.Distances.Cells;
  std::uint8_t* segmentEnd = window.SegmentStart + InflateSegmentSize;
  std::intptr_t firstByte = FirstByteAddress(window);
  std::uint64_t after = r.Bits >> (cell & 63);
  std::uint64_t lookAfter = after;
  std::uint32_t following = literalCells[lookAfter & ((1u << FastLiteralBits) - 1)];
  std::uint32_t distanceCell = distanceCells[lookAfter & ((1u << FastDistanceBits) - 1)];
  for (;;) {
    std::uint64_t lookFrom;  // the bits the next lookups read
    if (cell & FastLiteralFlag) {
      PutLiterals<Set>(r, cell, after, lookAfter, following, literalCells);
      lookFrom = r.Bits;
      if (!LoadBits(state, input, r)) [[unlikely]]
        return LeaveForInput(state, window, r);
    } else {
      const SymbolEnd end = DecodeOther<Variant, Reaches, Set>(r, cell, literalCells, distanceCells,
                                                               distanceCell, firstByte);
      if (end != SymbolEnd::Done) [[unlikely]] {
        return end == SymbolEnd::EndOfBlock ? FastStop::EndOfBlock : FastStop::Symbol;
      }
      if (!LoadBits(state, input, r)) [[unlikely]]
        return LeaveForInput(state, window, r);
      lookFrom = r.Bits;
    }
    lookAfter = lookFrom >> (cell & 63);
    after = r.Bits >> (cell & 63);
    following = literalCells[LiteralIndex<Set>(lookFrom, cell)];
    distanceCell = distanceCells[lookAfter & ((1u << FastDistanceBits) - 1)];
    if (r.Out >= segmentEnd) [[unlikely]] {
      window.Next = r.Out;
      if (!CompleteSegment(state, window)) return FastStop::WriteError;
      r.Out = window.Next;
      segmentEnd = window.SegmentStart + InflateSegmentSize;
      firstByte = FirstByteAddress(window);
      if (Reaches == Reach::MayPrecedeEntry && ProducedBytes(window) >= window.History) {
        return Grown;
      }
    }
  }
}

template <InflateVariant Variant, Isa Set>
[[gnu::always_inline]] inline FastStop RunFastLoop(StreamState& state, InflateWindow& window,
                                                   const FastTables& tables) {
  FastInput input;
  if (!EnterFastInput(state, input)) return FastStop::Input;
  FastRegisters r{input.Next, input.End, input.Bits, input.Count, window.Next};
  FastStop stop = FastStop::Input;
  if (LoadBits(state, input, r)) {
    std::uint32_t cell = LookUpLiteral(r, tables.Literals.Cells);
    stop = Grown;
    if (ProducedBytes(window) < window.History) {
      stop = DecodeSymbols<Variant, Reach::MayPrecedeEntry, Set>(state, window, input, r, cell,
                                                                 tables);
    }
    if (stop == Grown) {
      stop = DecodeSymbols<Variant, Reach::WithinEntry, Set>(state, window, input, r, cell, tables);
    }
  }
  window.Next = r.Out;
  input.Next = r.Next;
  input.Bits = r.Bits;
  input.Count = r.Count & 63;
  LeaveFastInput(state, input);
  return stop;
}

template <InflateVariant Variant>
FastStop RunPortableLoop(StreamState& state, InflateWindow& window, const FastTables& tables) {
  return RunFastLoop<Variant, Isa::Portable>(state, window, tables);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop where the processor has BMI2 and BMI1 (every one with BMI2 has both): BMI2's
// shifts by a count in any register (the loop shifts by cells all the time, else always through
// CL) and its masks below a bit count leave the loop fewer moves and a register more
// (SymbolBits), and BMI1's bit field extraction shortens each literal's wait (LiteralIndex).
#define KAV_INFLATE_BMI2
template <InflateVariant Variant>
[[gnu::target("bmi,bmi2")]] FastStop RunBmi2Loop(StreamState& state, InflateWindow& window,
                                                 const FastTables& tables) {
  return RunFastLoop<Variant, Isa::Bmi2>(state, window, tables);
}

// KAV_INFLATE_PORTABLE=1 in the environment keeps the portable loop, so that the tests (and a
// fuzz run given it) check that loop too on a machine that has BMI2.
const bool UseBmi2 = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                     !std::getenv("KAV_INFLATE_PORTABLE");
#endif

}  // namespace

FastStop InflateFast(StreamState& state, InflateWindow& window, const FastTables& tables,
                     InflateVariant variant) {
#ifdef KAV_INFLATE_BMI2
  if (UseBmi2) {
    return variant == InflateVariant::Deflate64
               ? RunBmi2Loop<InflateVariant::Deflate64>(state, window, tables)
               : RunBmi2Loop<InflateVariant::Deflate>(state, window, tables);
  }
#endif
  return variant == InflateVariant::Deflate64
             ? RunPortableLoop<InflateVariant::Deflate64>(state, window, tables)
             : RunPortableLoop<InflateVariant::Deflate>(state, window, tables);
}

}  // namespace archive
