// Explode: decodes a ZIP method 6 (imploded) entry. The data starts with two or three packed
// tables of code lengths (literal tree only when flag bit 2 is set, then the length and distance
// trees), followed by a bit stream of items: a flag bit, then either a literal (coded with the
// literal tree, or 8 plain bits) or a match (the plain low distance bits, the distance code, the
// length code and, after length code 63, 8 plain bits more). Flag bit 1 selects the 8 KB
// dictionary (7 low distance bits) over the 4 KB one (6).
//
// The trees' codes arrive bit-inverted: every lookup, at every table level, is indexed with the
// complemented input bits. The format has no end code; the uncompressed size ends the decoding,
// and with UnknownSize only the end of the input does.
//
// Expects the stream state as the driver leaves it: ArchiveFile at the entry's data,
// InputExhausted clear, CompressedSize, UncompressedSize and EntryFlags set. Window is the 32 KB
// ring of back-references; until it is first written out, a source in the part not yet written
// (a distance that reaches before the first byte) gives zeros, whatever the window held. On
// return the bit input stands just behind the last bit consumed.
#include "archive/unzip/decoders/Explode.h"

#include <cassert>
#include <cstring>

namespace archive {

namespace {

// The chain of one tree's tables and its first-level width, released with the decoder's scope.
struct ExplodeTree {
  DecodeEntry* Table = nullptr;
  std::int32_t Bits;

  explicit ExplodeTree(std::int32_t wantedBits) : Bits(wantedBits) {}
  ~ExplodeTree() { FreeDecodeTable(Table); }
  ExplodeTree(const ExplodeTree&) = delete;
  ExplodeTree& operator=(const ExplodeTree&) = delete;
};

// Reads one packed table and builds its tree. Only a complete code is accepted, so the
// decoding loop never meets a pattern that belongs to no symbol; an incomplete build's tables
// are released with the tree.
ResultCode ReadTree(StreamState& state, std::span<std::uint16_t> lengths, std::uint16_t simpleCount,
                    std::span<const std::uint16_t> bases, std::span<const std::uint16_t> extraBits,
                    ExplodeTree& tree) {
  if (ReadPackedLengths(state, lengths) != ResultOk) return ResultFormatError;
  switch (BuildDecodeTable(lengths, simpleCount, bases, extraBits, tree.Table, tree.Bits)) {
    case TableComplete:
      return ResultOk;
    case TableNoMemory:
      return ResultReadError;  // out of memory is treated like unreadable input
    default:
      return ResultFormatError;
  }
}

// The bit input of the item loop, held in locals: the window is written through a byte
// pointer, which may alias anything in memory, and would otherwise force the stream state's
// fields to be reloaded after every store. It reads the stream as NeedBits does, refilling
// InputBuffer exactly when NeedBits would (when a wanted bit lies beyond the buffer's valid
// bytes), but within the buffer it takes up to 8 bytes ahead at once. The bits above Count are
// either zero or the low bits of the byte at Index, which the next load ORs in again unchanged.
struct ItemInput {
  std::uint64_t Bits;   // bit accumulator; the next bit of the stream is bit 0
  std::uint32_t Count;  // valid bits in Bits
  std::int32_t Index;   // next byte of InputBuffer to take
  std::int32_t Last;    // last valid byte of InputBuffer
  bool Exhausted;       // InputExhausted as the last refill left it
};

// The 8 bytes at p as a little-endian value; compilers make this one load.
inline std::uint64_t LoadLittle64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | p[i];
  return value;
}

// Takes bytes one at a time until n bits are held, refilling InputBuffer when it is used up.
// Takes and returns the input by value, so that the loop's copy never has its address taken.
[[gnu::noinline]] ItemInput TakeBytesSlowly(StreamState& state, ItemInput in, std::uint32_t n) {
  while (in.Count < n) {
    if (in.Index > in.Last) {
      FillInputBuffer(state);
      in.Index = state.Bits.InputIndex;
      in.Last = state.Bits.LastValidIndex;
      in.Exhausted = state.InputExhausted;
    }
    in.Bits |= static_cast<std::uint64_t>(state.Bits.InputBuffer[in.Index++]) << in.Count;
    in.Count += 8;
  }
  return in;
}

// The helpers of the loop are forced inline: called from several places in it, they would
// otherwise be left as calls that take the loop's bit input by address and keep it in memory.

// Makes at least n bits (at most 16) available.
[[gnu::always_inline]] inline void Need(StreamState& state, ItemInput& in, std::uint32_t n) {
  if (in.Count >= n) return;
  if (in.Index + 8 <= in.Last + 1) {
    in.Bits |= LoadLittle64(state.Bits.InputBuffer + in.Index) << in.Count;
    const std::uint32_t taken = (63 - in.Count) >> 3;
    in.Index += static_cast<std::int32_t>(taken);
    in.Count += taken * 8;
  } else {
    in = TakeBytesSlowly(state, in, n);
  }
}

[[gnu::always_inline]] inline void Drop(ItemInput& in, std::uint32_t n) {
  in.Bits >>= n;
  in.Count -= n;
}

// Reads an n-bit plain field of the stream.
[[gnu::always_inline]] inline std::uint32_t Take(StreamState& state, ItemInput& in,
                                                 std::uint32_t n) {
  Need(state, in, n);
  const auto field = static_cast<std::uint32_t>(in.Bits) & ((1u << n) - 1);
  Drop(in, n);
  return field;
}

// Hands the bit input back to the stream state, standing just behind the last bit consumed:
// whole bytes taken ahead from the current buffer go back to it, so that at most the bits that
// NeedBits could have held remain, and the bits above them are cleared.
ResultCode LeaveItems(StreamState& state, ItemInput in, ResultCode result) {
  std::uint32_t back = in.Count / 8;
  if (back > static_cast<std::uint32_t>(in.Index)) back = static_cast<std::uint32_t>(in.Index);
  in.Index -= static_cast<std::int32_t>(back);
  in.Count -= back * 8;
  state.Bits.InputIndex = static_cast<std::int16_t>(in.Index);
  state.Bits.BitBuffer = static_cast<std::uint32_t>(in.Bits & ((std::uint64_t{1} << in.Count) - 1));
  state.Bits.BitCount = static_cast<std::uint8_t>(in.Count);
  return result;
}

// Looks one tree code up and drops its bits; null for a pattern of no symbol. The codes are
// sent bit-inverted, so each level is indexed with the complemented input bits.
[[gnu::always_inline]] inline const DecodeEntry* Lookup(StreamState& state, ItemInput& in,
                                                        const DecodeEntry* table,
                                                        std::uint32_t bits) {
  Need(state, in, bits);
  const DecodeEntry* cell = table + (~static_cast<std::uint32_t>(in.Bits) & ((1u << bits) - 1));
  while (cell->operation > OpLiteral) {
    if (cell->operation == OpInvalid) return nullptr;
    Drop(in, cell->bitCount);
    const std::uint32_t width = cell->operation - OpLinkBase;
    Need(state, in, width);
    cell = cell->link + (~static_cast<std::uint32_t>(in.Bits) & ((1u << width) - 1));
  }
  Drop(in, cell->bitCount);
  return cell;
}

}  // namespace

ResultCode ExplodeEntry(StreamState& state) {
  ResetBitInput(state);

  const bool literalTree = (state.EntryFlags & FlagImplodeLiteralTree) != 0;
  const bool dictionary8K = (state.EntryFlags & FlagImplode8KDictionary) != 0;
  // Large entries get a wider first level for their distances: a matter of speed only.
  ExplodeTree literals(Implode::LiteralBits);
  ExplodeTree lengths(Implode::LengthBits);
  ExplodeTree distances(state.CompressedSize > Implode::LargeEntry ? Implode::LargeDistanceBits
                                                                   : Implode::DistanceBits);

  std::uint16_t codeLengths[Implode::LiteralSymbols];
  const std::span<std::uint16_t> literalLengths(codeLengths, Implode::LiteralSymbols);
  const std::span<std::uint16_t> otherLengths(codeLengths, Implode::CodeSymbols);
  ResultCode read = literalTree
                        ? ReadTree(state, literalLengths, Implode::LiteralSymbols, {}, {}, literals)
                        : ResultOk;
  if (read == ResultOk) {
    read = ReadTree(state, otherLengths, 0, literalTree ? ExplodeLengthBase3 : ExplodeLengthBase2,
                    ExplodeLengthExtra, lengths);
  }
  if (read == ResultOk) {
    read = ReadTree(state, otherLengths, 0,
                    dictionary8K ? ExplodeDistanceBase8K : ExplodeDistanceBase4K,
                    ExplodeLengthExtra, distances);
  }
  if (read != ResultOk) return read;

  auto run = [&](auto loop) {
    return loop(state, literals.Table, lengths.Table, distances.Table, literals.Bits, lengths.Bits,
                distances.Bits);
  };
  if (literalTree) {
    return dictionary8K ? run(ExplodeLoop<true, Implode::LowDistanceBits8K>)
                        : run(ExplodeLoop<true, Implode::LowDistanceBits4K>);
  }
  return dictionary8K ? run(ExplodeLoop<false, Implode::LowDistanceBits8K>)
                      : run(ExplodeLoop<false, Implode::LowDistanceBits4K>);
}

ResultCode ReadPackedLengths(StreamState& state, std::span<std::uint16_t> lengths) {
  std::uint8_t byte;
  ReadByte(state, byte);
  const std::uint32_t runs = byte + 1u;
  std::size_t total = 0;
  for (std::uint32_t run = 0; run < runs; ++run) {
    ReadByte(state, byte);
    const std::size_t repeat = (byte >> 4) + 1u;
    const auto length = static_cast<std::uint16_t>((byte & 0x0F) + 1);
    if (total + repeat > lengths.size()) return ResultFormatError;
    for (const std::size_t end = total + repeat; total < end; ++total)
      lengths[total] = length;
  }
  return total == lengths.size() ? ResultOk : ResultFormatError;
}

template <bool LiteralTree, std::uint8_t LowDistanceBits>
ResultCode ExplodeLoop(StreamState& state, [[maybe_unused]] const DecodeEntry* literals,
                       const DecodeEntry* lengths, const DecodeEntry* distances,
                       [[maybe_unused]] std::int32_t literalBits, std::int32_t lengthBits,
                       std::int32_t distanceBits) {
  assert(lengths && distances && (literals || !LiteralTree));
  // The packed tables were read bytewise: the items start on a byte boundary.
  ItemInput in{0, 0, state.Bits.InputIndex, state.Bits.LastValidIndex, state.InputExhausted};
  std::uint8_t* const window = state.Window;
  std::uint32_t w = 0;    // next write position in window
  bool firstPass = true;  // window not yet written out in full: positions from w on are zero
  std::int64_t remaining = state.UncompressedSize;

  // Moves w past bytes just stored, writing the window out when it is full.
  auto advance = [&](std::uint32_t count) {
    w += count;
    if (w < WindowSize) return true;
    w = 0;
    firstPass = false;
    return FlushWindow(state, WindowSize);
  };

  // On a failure the bytes decoded since the last flush are not written: the driver removes
  // the output anyway.
  while (remaining > 0 && !in.Exhausted) {
    if (Take(state, in, 1)) {
      --remaining;
      if constexpr (LiteralTree) {
        const DecodeEntry* cell =
            Lookup(state, in, literals, static_cast<std::uint32_t>(literalBits));
        if (!cell) return LeaveItems(state, in, ResultFormatError);
        window[w] = static_cast<std::uint8_t>(cell->value);
      } else {
        window[w] = static_cast<std::uint8_t>(Take(state, in, 8));
      }
      if (!advance(1)) return LeaveItems(state, in, ResultWriteError);
      continue;
    }

    // A match: the distance's plain low bits and its code, then the length code.
    const std::uint32_t low = Take(state, in, LowDistanceBits);
    const DecodeEntry* cell =
        Lookup(state, in, distances, static_cast<std::uint32_t>(distanceBits));
    if (!cell) return LeaveItems(state, in, ResultFormatError);
    std::uint32_t from = (w - low - cell->value) & 0xFFFF;  // 16-bit, reduced below
    cell = Lookup(state, in, lengths, static_cast<std::uint32_t>(lengthBits));
    if (!cell) return LeaveItems(state, in, ResultFormatError);
    std::uint32_t n = cell->value;
    if (cell->operation != 0) n += Take(state, in, Implode::ExtraLengthBits);
    // Written whole even when it runs past the expected size; the loop then ends.
    remaining -= static_cast<std::int32_t>(n);

    // Pieces end where the source or the destination reaches the window's end.
    while (n > 0) {
      from &= WindowSize - 1;
      std::uint32_t piece = WindowSize - (from > w ? from : w);
      if (piece > n) piece = n;
      n -= piece;
      if (firstPass && from >= w) {
        // Not written yet in this entry: reaching before the first byte yields zeros.
        std::memset(window + w, 0, piece);
      } else if (from + piece <= w) {
        std::memcpy(window + w, window + from, piece);
      } else if (from > w) {
        // Older bytes above the destination: an ascending copy is a plain move.
        std::memmove(window + w, window + from, piece);
      } else if (w - from == 1) {
        std::memset(window + w, window[from], piece);
      } else {
        // The source overlaps the destination from below and repeats the bytes just written.
        for (std::uint32_t i = 0; i < piece; ++i)
          window[w + i] = window[from + i];
      }
      from += piece;
      if (!advance(piece)) return LeaveItems(state, in, ResultWriteError);
    }
  }

  if (!FlushWindow(state, w)) return LeaveItems(state, in, ResultWriteError);
  return LeaveItems(state, in, in.Exhausted ? ResultReadError : ResultOk);
}

template ResultCode ExplodeLoop<true, Implode::LowDistanceBits8K>(StreamState&, const DecodeEntry*,
                                                                  const DecodeEntry*,
                                                                  const DecodeEntry*, std::int32_t,
                                                                  std::int32_t, std::int32_t);
template ResultCode ExplodeLoop<true, Implode::LowDistanceBits4K>(StreamState&, const DecodeEntry*,
                                                                  const DecodeEntry*,
                                                                  const DecodeEntry*, std::int32_t,
                                                                  std::int32_t, std::int32_t);
template ResultCode ExplodeLoop<false, Implode::LowDistanceBits8K>(StreamState&, const DecodeEntry*,
                                                                   const DecodeEntry*,
                                                                   const DecodeEntry*, std::int32_t,
                                                                   std::int32_t, std::int32_t);
template ResultCode ExplodeLoop<false, Implode::LowDistanceBits4K>(StreamState&, const DecodeEntry*,
                                                                   const DecodeEntry*,
                                                                   const DecodeEntry*, std::int32_t,
                                                                   std::int32_t, std::int32_t);

}  // namespace archive
