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
// InputExhausted clear, Window allocated and zeroed, CompressedSize, UncompressedSize and
// EntryFlags set. Window is the 32 KB ring of back-references; until it is first written out,
// positions not yet written hold zeros, so a distance that reaches before the first byte copies
// zeros. On return the bit input stands just behind the last bit consumed.
#include "archive/unzip/Explode.h"

#include <cstring>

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
  return BuildDecodeTable(lengths, simpleCount, bases, extraBits, tree.Table, tree.Bits) ==
                 TableComplete
             ? ResultOk
             : ResultFormatError;
}

// Looks one tree code up and drops its bits; null for a pattern of no symbol. The codes are
// sent bit-inverted, so each level is indexed with the complemented input bits.
inline const DecodeEntry* DecodeTreeCode(StreamState& state, const DecodeEntry* table,
                                         std::int32_t bits) {
  NeedBits(state, static_cast<std::uint8_t>(bits));
  const DecodeEntry* cell = table + (~state.BitBuffer & MaskBits[bits]);
  while (cell->operation > OpLiteral) {
    if (cell->operation == OpInvalid) return nullptr;
    DumpBits(state, cell->bitCount);
    const std::uint8_t width = static_cast<std::uint8_t>(cell->operation - OpLinkBase);
    NeedBits(state, width);
    cell = cell->link + (~state.BitBuffer & MaskBits[width]);
  }
  DumpBits(state, cell->bitCount);
  return cell;
}

// Reads an n-bit plain field of the stream.
inline std::uint32_t TakeBits(StreamState& state, std::uint8_t n) {
  NeedBits(state, n);
  const std::uint32_t field = state.BitBuffer & MaskBits[n];
  DumpBits(state, n);
  return field;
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
  if (literalTree &&
      ReadTree(state, literalLengths, Implode::LiteralSymbols, {}, {}, literals) != ResultOk) {
    return ResultFormatError;
  }
  if (ReadTree(state, otherLengths, 0, literalTree ? ExplodeLengthBase3 : ExplodeLengthBase2,
               ExplodeLengthExtra, lengths) != ResultOk ||
      ReadTree(state, otherLengths, 0, dictionary8K ? ExplodeDistanceBase8K : ExplodeDistanceBase4K,
               ExplodeLengthExtra, distances) != ResultOk) {
    return ResultFormatError;
  }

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
  // The packed tables were read bytewise: the items start on a byte boundary.
  state.BitBuffer = 0;
  state.BitCount = 0;
  std::uint8_t* const window = state.Window;
  std::uint32_t w = 0;    // next write position in window
  bool firstPass = true;  // window not yet written out in full: positions from w on are zero
  std::int32_t remaining = state.UncompressedSize;

  // Moves w past bytes just stored, writing the window out when it is full.
  auto advance = [&](std::uint32_t count) {
    w += count;
    if (w < WindowSize) return true;
    w = 0;
    firstPass = false;
    return FlushWindow(state, WindowSize);
  };

  while (remaining > 0 && !state.InputExhausted) {
    if (TakeBits(state, 1)) {
      --remaining;
      if constexpr (LiteralTree) {
        const DecodeEntry* cell = DecodeTreeCode(state, literals, literalBits);
        if (!cell) return ResultFormatError;
        window[w] = static_cast<std::uint8_t>(cell->value);
      } else {
        window[w] = static_cast<std::uint8_t>(TakeBits(state, 8));
      }
      if (!advance(1)) return ResultWriteError;
      continue;
    }

    // A match: the distance's plain low bits and its code, then the length code.
    const std::uint32_t low = TakeBits(state, LowDistanceBits);
    const DecodeEntry* cell = DecodeTreeCode(state, distances, distanceBits);
    if (!cell) return ResultFormatError;
    std::uint32_t from = (w - low - cell->value) & 0xFFFF;  // 16-bit, reduced below
    cell = DecodeTreeCode(state, lengths, lengthBits);
    if (!cell) return ResultFormatError;
    std::uint32_t n = cell->value;
    if (cell->operation != 0) n += TakeBits(state, Implode::ExtraLengthBits);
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
      if (!advance(piece)) return ResultWriteError;
    }
  }

  if (!FlushWindow(state, w)) return ResultWriteError;
  return state.InputExhausted ? ResultReadError : ResultOk;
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
