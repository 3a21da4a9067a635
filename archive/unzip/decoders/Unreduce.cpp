// Methods 2 to 5 (reduced with compression factor 1 to 4, the method minus 1). Two stages: a
// context model turns the bit stream into symbols, each predicted by the follower set of the
// symbol before it; an expander turns the sequences that start with the escape byte 0x90 into
// back-references, copied within a 16 KB ring at the start of Window, and passes every other
// symbol through.
//
// Expects the stream state as the driver leaves it: the archive at the entry's data and
// UncompressedSize set. The uncompressed size ends the decoding (the format has no end code);
// with UnknownSize it goes on until the input is exhausted. The decoder resets the bit input
// itself and tests InputExhausted before every symbol. Until the ring is first written full, a
// back-reference into its unwritten part gives zeros, whatever the window held.
#include "archive/unzip/decoders/Unreduce.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace archive {

using namespace Reduce;

namespace {

// Where the expander stands between two symbols.
enum class ExpandState : std::uint8_t {
  Normal,           // symbols are output as they come
  AfterEscape,      // the escape byte was seen: 0 means a literal 0x90, else a length field
  LengthExtension,  // the length field was all ones: this symbol adds to it
  Distance,         // this symbol is the low byte of the distance
};

// The expander's output side: the ring and what is known of it.
struct Ring {
  std::uint8_t* Bytes;  // Window[0..RingSize)
  std::uint32_t Pos;    // next write position, 0..RingSize
  bool FirstPass;       // the ring has not yet been written full once
};

std::uint8_t DecodeSymbol(StreamState& state, const FollowerSet* followerTable,
                          const std::uint8_t* followerCount, std::uint8_t previous);
bool OutputByte(StreamState& state, Ring& ring, std::uint8_t byte);
bool CopyMatch(StreamState& state, Ring& ring, std::uint32_t distance, std::int32_t length);

}  // namespace

ResultCode UnreduceEntry(StreamState& state, std::uint16_t method) {
  state.InputExhausted = false;
  ResetBitInput(state);

  // Out of memory is treated like unreadable input, as the driver does for its window.
  std::unique_ptr<FollowerSet[]> followerTable(new (std::nothrow) FollowerSet[Symbols]());
  if (!followerTable) return ResultReadError;
  std::uint8_t followerCount[Symbols];
  ReadFollowerSets(state, followerTable.get(), followerCount);

  const std::uint32_t factorIndex = static_cast<std::uint32_t>(method - 2) & 3;  // factor - 1
  const std::uint32_t lengthMask = ReduceLengthMask[factorIndex];
  const std::uint32_t distanceShift = ReduceDistanceShift[factorIndex];
  const std::uint32_t distanceMask = ReduceDistanceMask[factorIndex];

  Ring ring{state.Window, 0, true};
  std::int64_t remaining = state.UncompressedSize;
  ExpandState expand = ExpandState::Normal;
  std::uint8_t previous = 0;  // the first symbol is predicted by symbol 0
  std::uint32_t escapeValue = 0;
  std::uint32_t length = 0;

  while (remaining > 0 && !state.InputExhausted) {
    const std::uint8_t symbol = DecodeSymbol(state, followerTable.get(), followerCount, previous);
    // The context follows the symbol stream, escape sequences included, not the output.
    previous = symbol;

    switch (expand) {
      case ExpandState::Normal:
        if (symbol == EscapeByte) {
          expand = ExpandState::AfterEscape;
          break;
        }
        if (!OutputByte(state, ring, symbol)) return ResultWriteError;
        --remaining;
        break;
      case ExpandState::AfterEscape:
        if (symbol == 0) {
          if (!OutputByte(state, ring, EscapeByte)) return ResultWriteError;
          --remaining;
          expand = ExpandState::Normal;
          break;
        }
        escapeValue = symbol;
        length = symbol & lengthMask;
        expand = length == lengthMask ? ExpandState::LengthExtension : ExpandState::Distance;
        break;
      case ExpandState::LengthExtension:
        length += symbol;
        expand = ExpandState::Distance;
        break;
      case ExpandState::Distance: {
        const std::int32_t count = static_cast<std::int32_t>(length) + MinMatch;
        const std::uint32_t distance =
            ((escapeValue >> distanceShift) & distanceMask) * 256 + symbol + 1;
        // Written whole even when it runs past the expected size; the loop then ends.
        remaining -= count;
        if (!CopyMatch(state, ring, distance, count)) return ResultWriteError;
        expand = ExpandState::Normal;
        break;
      }
    }
  }

  if (!FlushWindow(state, ring.Pos)) return ResultWriteError;
  return state.InputExhausted ? ResultReadError : ResultOk;
}

void ReadFollowerSets(StreamState& state, FollowerSet* followerTable, std::uint8_t* followerCount) {
  for (int symbol = Symbols - 1; symbol >= 0; --symbol) {
    NeedBits(state, FollowerCountBits);
    const std::uint8_t count =
        static_cast<std::uint8_t>(state.Bits.BitBuffer & MaskBits[FollowerCountBits]);
    DumpBits(state, FollowerCountBits);
    followerCount[symbol] = count;
    for (std::uint8_t j = 0; j < count; ++j) {
      NeedBits(state, LiteralBits);
      followerTable[symbol][j] =
          static_cast<std::uint16_t>(state.Bits.BitBuffer & MaskBits[LiteralBits]);
      DumpBits(state, LiteralBits);
    }
  }
}

namespace {

// One symbol in the context of the previous one. With an empty follower set the symbol is sent
// as is; otherwise a flag bit says whether it is sent as is (1) or as an index into the set (0).
// An index at or beyond the set's count picks a cell never written, which holds 0.
std::uint8_t DecodeSymbol(StreamState& state, const FollowerSet* followerTable,
                          const std::uint8_t* followerCount, std::uint8_t previous) {
  const std::uint8_t count = followerCount[previous];
  if (count != 0) {
    NeedBits(state, 1);
    const bool literal = (state.Bits.BitBuffer & 1) != 0;
    DumpBits(state, 1);
    if (!literal) {
      const std::uint8_t width = FollowerIndexBits[count];  // at most 6: counts stay below 64
      NeedBits(state, width);
      const std::uint32_t index = state.Bits.BitBuffer & MaskBits[width];
      DumpBits(state, width);
      return static_cast<std::uint8_t>(followerTable[previous][index]);
    }
  }
  NeedBits(state, LiteralBits);
  const auto symbol = static_cast<std::uint8_t>(state.Bits.BitBuffer & MaskBits[LiteralBits]);
  DumpBits(state, LiteralBits);
  return symbol;
}

// Writes the ring out each time it is full; from then on all of it holds real output.
bool AdvanceRing(StreamState& state, Ring& ring) {
  if (ring.Pos < RingSize) return true;
  ring.Pos = 0;
  ring.FirstPass = false;
  return FlushWindow(state, RingSize);
}

bool OutputByte(StreamState& state, Ring& ring, std::uint8_t byte) {
  ring.Bytes[ring.Pos++] = byte;
  return AdvanceRing(state, ring);
}

// Copies length bytes from distance back, in pieces that cross the end of the ring neither at
// the source nor at the destination. Before the ring has been written full, a source in the part
// not yet written (before the start of the output) yields zero bytes. A source less than a
// piece's length behind the destination is copied forwards byte by byte, so that it repeats the
// bytes just written.
bool CopyMatch(StreamState& state, Ring& ring, std::uint32_t distance, std::int32_t length) {
  std::uint32_t from = ring.Pos - distance;
  while (length > 0) {
    from &= RingSize - 1;
    const std::uint32_t piece =
        std::min<std::uint32_t>(RingSize - std::max(from, ring.Pos), length);
    length -= static_cast<std::int32_t>(piece);
    std::uint8_t* const to = ring.Bytes + ring.Pos;
    if (ring.FirstPass && from >= ring.Pos) {
      std::memset(to, 0, piece);
    } else if (from > ring.Pos || ring.Pos - from >= piece) {
      std::memmove(to, ring.Bytes + from, piece);  // the source is ahead, or far enough behind
    } else {
      const std::uint8_t* source = ring.Bytes + from;
      for (std::uint32_t i = 0; i < piece; ++i)
        to[i] = source[i];
    }
    ring.Pos += piece;
    from += piece;
    if (!AdvanceRing(state, ring)) return false;
  }
  return true;
}

}  // namespace

}  // namespace archive
