#include "archive/unzip/InflateFast.h"

#include <cstring>

#include "archive/unzip/FastInput.h"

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
    for (std::uint32_t i = 0; i < 16; ++i)
      pattern[i] = from[i % distance];
    const std::uint32_t step = 16 / distance * distance;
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

  // The loop works on copies in locals: stores through the output pointer could otherwise alias
  // the input and the window in the compiler's view and force them back to memory every byte.
  const std::uint8_t* next = input.Next;
  const std::uint8_t* end = input.End;
  std::uint64_t bits = input.Bits;
  std::uint32_t count = input.Count;
  std::uint8_t* out = window.Next;
  std::uint8_t* segmentEnd = window.SegmentStart + InflateSegmentSize;
  // Where the entry's output starts, relative to the buffer: a distance beyond out - origin
  // reaches before it.
  std::int64_t origin = InflateHistorySize - window.Slid;
  const std::uint8_t* const buffer = window.Buffer;
  FastStop stop = FastStop::Input;

  // Refills the bit buffer (extending the input first when it has been used up) and looks the
  // next literal/length cell up. False when there is no more input the loop may read.
  std::uint32_t cell = 0;
  auto refillAndLookUp = [&]() {
    if (next > end) {
      input.Next = next;
      input.Bits = bits;
      input.Count = count;
      const bool extended = ExtendFastInput(state, input);
      next = input.Next;  // the read-ahead may have moved, also when nothing more came
      end = input.End;
      if (!extended) return false;
    }
    Refill(next, bits, count);
    cell = literals.Cells[bits & literalMask];
    return true;
  };
  // Writes the segment out when it is full.
  auto completeSegment = [&]() {
    if (out < segmentEnd) return true;
    window.Next = out;
    if (!CompleteSegment(state, window)) return false;
    out = window.Next;
    segmentEnd = window.SegmentStart + InflateSegmentSize;
    origin = InflateHistorySize - window.Slid;
    return true;
  };

  // At the top of the loop cell holds the lookup of the next symbol, and bits holds at least 56
  // bits: the longest symbol, a length code with its extra bits and a distance code with its
  // extra bits, takes 15 + 5 + 15 + 13 = 48.
  bool more = refillAndLookUp();
  while (more) {
    if (CellKind(cell) == FastLiteral) {
      // Runs of literals: up to three on one refill, each at most 11 bits at this level.
      Drop(bits, count, CellBits(cell));
      *out++ = static_cast<std::uint8_t>(CellValue(cell));
      cell = literals.Cells[bits & literalMask];
      if (CellKind(cell) == FastLiteral) {
        Drop(bits, count, CellBits(cell));
        *out++ = static_cast<std::uint8_t>(CellValue(cell));
        cell = literals.Cells[bits & literalMask];
        if (CellKind(cell) == FastLiteral) {
          Drop(bits, count, CellBits(cell));
          *out++ = static_cast<std::uint8_t>(CellValue(cell));
        }
      }
      if (!completeSegment()) {
        stop = FastStop::WriteError;
        break;
      }
      // A refill only adds bits above those a cell was looked up with; looking up again is as
      // cheap as telling whether the last cell is still good.
      more = refillAndLookUp();
      continue;
    }

    const std::uint8_t* const symbolNext = next;
    const std::uint64_t symbolBits = bits;
    const std::uint32_t symbolCount = count;
    if (CellKind(cell) == FastLink) {
      Drop(bits, count, CellBits(cell));
      cell = literals.Cells[CellValue(cell) + LowBits(bits, CellExtra(cell))];
    }
    const std::uint32_t kind = CellKind(cell);
    if (kind == FastLiteral) {
      Drop(bits, count, CellBits(cell));
      *out++ = static_cast<std::uint8_t>(CellValue(cell));
    } else if (kind == FastBase) {
      Drop(bits, count, CellBits(cell));
      const std::uint32_t length =
          CellValue(cell) + static_cast<std::uint32_t>(LowBits(bits, CellExtra(cell)));
      Drop(bits, count, CellExtra(cell));

      cell = distances.Cells[bits & distanceMask];
      if (CellKind(cell) == FastLink) {
        Drop(bits, count, CellBits(cell));
        cell = distances.Cells[CellValue(cell) + LowBits(bits, CellExtra(cell))];
      }
      const std::uint32_t distance =
          CellValue(cell) +
          static_cast<std::uint32_t>(LowBits(bits >> CellBits(cell), CellExtra(cell)));
      // An invalid distance code, or a distance that reaches before the start of the entry (the
      // exact loop writes the zeros): from the start of the symbol, the exact way.
      if (CellKind(cell) != FastBase || distance > (out - buffer) - origin) {
        next = symbolNext;
        bits = symbolBits;
        count = symbolCount;
        stop = FastStop::Symbol;
        break;
      }
      Drop(bits, count, CellBits(cell) + CellExtra(cell));
      // The next symbol's lookup goes ahead of the copy, so that the two overlap.
      more = refillAndLookUp();
      CopyFast(out, distance, length);
      out += length;
      if (!completeSegment()) {
        stop = FastStop::WriteError;
        break;
      }
      continue;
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
    if (!completeSegment()) {
      stop = FastStop::WriteError;
      break;
    }
    more = refillAndLookUp();
  }
  window.Next = out;
  input.Next = next;
  input.Bits = bits;
  input.Count = count;
  LeaveFastInput(state, input);
  return stop;
}
