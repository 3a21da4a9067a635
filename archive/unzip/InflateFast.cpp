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

}  // namespace

FastStop InflateFast(StreamState& state, InflateWindow& window, const FastLiteralTable& literals,
                     const FastDistanceTable& distances) {
  FastInput input;
  if (!EnterFastInput(state, input)) return FastStop::Input;
  constexpr std::uint64_t literalMask = (1u << FastLiteralBits) - 1;
  constexpr std::uint64_t distanceMask = (1u << FastDistanceBits) - 1;
  const std::uint32_t* const literalCells = literals.Cells;
  const std::uint32_t* const distanceCells = distances.Cells;

  // The loop works on copies in locals: stores through the output pointer could otherwise alias
  // the input and the window in the compiler's view and force them back to memory every byte.
  const std::uint8_t* next = input.Next;
  const std::uint8_t* end = input.End;
  std::uint64_t bits = input.Bits;
  std::uint32_t count = input.Count;
  std::uint8_t* out = window.Next;
  std::uint8_t* segmentEnd = window.SegmentStart + InflateSegmentSize;
  // The address the entry's first output byte has, or would have had in this buffer: a match
  // whose source lies below it reaches before the start of the entry.
  auto firstByteAddress = [&window] {
    return reinterpret_cast<std::intptr_t>(window.Buffer) + InflateHistorySize - window.Slid;
  };
  std::intptr_t firstByte = firstByteAddress();
  FastStop stop;
  std::uint32_t cell;
  bool looked = false;  // cell already holds the lookup of the next symbol

  for (;;) {
    if (!looked) {
      if (next > end) {
        input.Next = next;
        input.Bits = bits;
        input.Count = count;
        const bool extended = ExtendFastInput(state, input);
        next = input.Next;  // the read-ahead may have moved, also when nothing more came
        end = input.End;
        if (!extended) {
          stop = FastStop::Input;
          break;
        }
      }
      // 56 bits at least: the longest symbol, a length code with its extra bits and a distance
      // code with its extra bits, takes 15 + 5 + 15 + 13 = 48.
      Refill(next, bits, count);
      cell = literalCells[bits & literalMask];
    }
    looked = false;

    if (CellKind(cell) == FastLiteral) {
      // Runs of literals: up to three on one refill, each at most 11 bits at this level.
      Drop(bits, count, CellBits(cell));
      *out++ = static_cast<std::uint8_t>(CellValue(cell));
      cell = literalCells[bits & literalMask];
      if (CellKind(cell) == FastLiteral) {
        Drop(bits, count, CellBits(cell));
        *out++ = static_cast<std::uint8_t>(CellValue(cell));
        cell = literalCells[bits & literalMask];
        if (CellKind(cell) == FastLiteral) {
          Drop(bits, count, CellBits(cell));
          *out++ = static_cast<std::uint8_t>(CellValue(cell));
        }
      }
    } else {
      const std::uint8_t* const symbolNext = next;
      const std::uint64_t symbolBits = bits;
      const std::uint32_t symbolCount = count;
      if (CellKind(cell) == FastLink) {
        Drop(bits, count, CellBits(cell));
        cell = literalCells[CellValue(cell) + LowBits(bits, CellExtra(cell))];
      }
      const std::uint32_t kind = CellKind(cell);
      if (kind == FastBase) {
        Drop(bits, count, CellBits(cell));
        const std::uint32_t length =
            CellValue(cell) + static_cast<std::uint32_t>(LowBits(bits, CellExtra(cell)));
        Drop(bits, count, CellExtra(cell));

        cell = distanceCells[bits & distanceMask];
        if (CellKind(cell) == FastLink) {
          Drop(bits, count, CellBits(cell));
          cell = distanceCells[CellValue(cell) + LowBits(bits, CellExtra(cell))];
        }
        const std::uint32_t distance =
            CellValue(cell) +
            static_cast<std::uint32_t>(LowBits(bits >> CellBits(cell), CellExtra(cell)));
        // An invalid distance code, or a distance that reaches before the start of the entry
        // (the exact loop writes the zeros): from the start of the symbol, the exact way.
        if (CellKind(cell) != FastBase ||
            reinterpret_cast<std::intptr_t>(out) - std::intptr_t{distance} < firstByte) {
          next = symbolNext;
          bits = symbolBits;
          count = symbolCount;
          stop = FastStop::Symbol;
          break;
        }
        Drop(bits, count, CellBits(cell) + CellExtra(cell));
        // The next symbol's lookup goes ahead of the copy, so that the two overlap.
        if (next <= end) {
          Refill(next, bits, count);
          cell = literalCells[bits & literalMask];
          looked = true;
        }
        CopyFast(out, distance, length);
        out += length;
      } else if (kind == FastLiteral) {
        Drop(bits, count, CellBits(cell));
        *out++ = static_cast<std::uint8_t>(CellValue(cell));
      } else {
        if (kind == FastEndOfBlock) {
          Drop(bits, count, CellBits(cell));
          stop = FastStop::EndOfBlock;
        } else {
          next = symbolNext;
          bits = symbolBits;
          count = symbolCount;
          stop = FastStop::Symbol;
        }
        break;
      }
    }

    if (out >= segmentEnd) {
      window.Next = out;
      if (!CompleteSegment(state, window)) {
        stop = FastStop::WriteError;
        break;
      }
      out = window.Next;
      segmentEnd = window.SegmentStart + InflateSegmentSize;
      firstByte = firstByteAddress();
    }
  }
  window.Next = out;
  input.Next = next;
  input.Bits = bits;
  input.Count = count;
  LeaveFastInput(state, input);
  return stop;
}

}  // namespace archive
