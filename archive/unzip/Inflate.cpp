// Inflate: decodes the DEFLATE stream (RFC 1951) of a ZIP method 8 entry into Window and writes
// every full window, and finally the rest, through FlushWindow, which also keeps the CRC.
//
// Expects the stream state as the driver leaves it: ArchiveFile at the entry's data,
// InputExhausted clear, Window allocated and zeroed. Window is the 32 KB ring of back-references
// across all blocks of the entry; positions not yet written in this entry hold zero bytes, so a
// distance that reaches before the first byte copies zeros. On return the bit input stands just
// behind the last bit of the final block, where a data descriptor may follow.
#include "archive/unzip/Inflate.h"

#include <cassert>
#include <cstring>
#include <span>

#include "archive/unzip/InflateTables.h"

namespace {

constexpr std::uint32_t LiteralCount = 257;       // literal/length symbols plain: 0..256
constexpr std::uint32_t CodeLengthCount = 19;     // symbols of the code-length alphabet
constexpr std::uint32_t MaxDynamicLengths = 320;  // up to 288 literal/length + 32 distance
constexpr std::uint8_t StoredBlock = 0;           // block types of the 2-bit header field
constexpr std::uint8_t FixedBlock = 1;
constexpr std::uint8_t DynamicBlock = 2;

// Stands in for a table of a code without any lengths: one invalid cell, read with 0 bits.
constexpr DecodeEntry NoCodes[1] = {{OpInvalid, 0, 0, nullptr}};

// The chain of one table build, released when the block routine leaves its scope.
struct TableChain {
  DecodeEntry* Head = nullptr;
  std::int32_t Bits = 0;

  explicit TableChain(std::int32_t wantedBits) : Bits(wantedBits) {}
  ~TableChain() { FreeDecodeTable(Head); }
  TableChain(const TableChain&) = delete;
  TableChain& operator=(const TableChain&) = delete;
};

TableResult Build(TableChain& chain, std::span<const std::uint16_t> lengths,
                  std::uint16_t simpleCount, std::span<const std::uint16_t> bases,
                  std::span<const std::uint16_t> extraBits) {
  return BuildDecodeTable(lengths, simpleCount, bases, extraBits, chain.Head, chain.Bits);
}

// Reads an n-bit field of the stream.
inline std::uint32_t TakeBits(StreamState& state, std::uint8_t n) {
  NeedBits(state, n);
  const std::uint32_t field = state.BitBuffer & MaskBits[n];
  DumpBits(state, n);
  return field;
}

// Moves WindowPos past count bytes just stored there, writing the window out when it is full.
inline bool AdvanceWindow(StreamState& state, std::uint32_t count) {
  state.WindowPos = static_cast<std::uint16_t>(state.WindowPos + count);
  if (state.WindowPos < WindowSize) return true;
  state.WindowPos = 0;
  return FlushWindow(state, WindowSize);
}

// Looks one code up: follows the links of the tree and drops the code's bits. Returns the leaf,
// or null for a bit pattern that belongs to no symbol.
inline const DecodeEntry* DecodeSymbol(StreamState& state, const DecodeEntry* table,
                                       std::int32_t bits) {
  NeedBits(state, static_cast<std::uint8_t>(bits));
  const DecodeEntry* cell = table + (state.BitBuffer & MaskBits[bits]);
  while (cell->operation > OpLiteral) {
    if (cell->operation == OpInvalid) return nullptr;
    DumpBits(state, cell->bitCount);
    const std::uint8_t width = static_cast<std::uint8_t>(cell->operation - OpLinkBase);
    NeedBits(state, width);
    cell = cell->link + (state.BitBuffer & MaskBits[width]);
  }
  DumpBits(state, cell->bitCount);
  return cell;
}

// Copies a match of n bytes from source position from to WindowPos. The source runs through the
// window as a ring; both sides are cut into pieces at the window's end. A source that overlaps
// the destination from below repeats the bytes just written, as RFC 1951 requires of a distance
// shorter than the length.
ResultCode CopyMatch(StreamState& state, std::uint32_t from, std::uint32_t n) {
  std::uint8_t* const window = state.Window;
  while (n > 0) {
    from &= WindowSize - 1;
    const std::uint32_t to = state.WindowPos;
    std::uint32_t piece = WindowSize - (from > to ? from : to);
    if (piece > n) piece = n;
    n -= piece;
    if (to >= from + piece) {
      std::memcpy(window + to, window + from, piece);
    } else if (from >= to) {
      // The source lies at or after the destination: an ascending copy is a plain move.
      std::memmove(window + to, window + from, piece);
    } else if (to - from == 1) {
      std::memset(window + to, window[from], piece);
    } else {
      for (std::uint32_t i = 0; i < piece; ++i)
        window[to + i] = window[from + i];
    }
    from += piece;
    if (!AdvanceWindow(state, piece)) return ResultWriteError;
  }
  return ResultOk;
}

}  // namespace

ResultCode InflateEntry(StreamState& state) {
  ResetBitInput(state);
  state.WindowPos = 0;
  bool last = false;
  do {
    // On a failure the bytes decoded since the last flush are not written: the driver removes
    // the output anyway.
    const ResultCode result = UnpackBlock(state, last);
    if (result != ResultOk) return result;
  } while (!last);
  return FlushWindow(state, state.WindowPos) ? ResultOk : ResultWriteError;
}

ResultCode UnpackBlock(StreamState& state, bool& last) {
  last = TakeBits(state, 1) != 0;
  switch (TakeBits(state, 2)) {
    case StoredBlock:
      return UnpackStoredBlock(state);
    case FixedBlock:
      return UnpackFixedBlock(state);
    case DynamicBlock:
      return UnpackDynamicBlock(state);
    default:
      return ResultFormatError;  // type 3 is reserved
  }
}

// A stored block starts at the next byte boundary with LEN and its one's complement, 16 bits
// each, least significant byte first, followed by LEN raw bytes (RFC 1951, 3.2.4).
ResultCode UnpackStoredBlock(StreamState& state) {
  DumpBits(state, state.BitCount & 7);
  std::uint32_t length = TakeBits(state, 16);
  NeedBits(state, 16);
  if (length != (~state.BitBuffer & 0xFFFF)) return ResultFormatError;
  DumpBits(state, 16);
  while (length > 0 && !state.InputExhausted) {
    --length;
    NeedBits(state, 8);
    state.Window[state.WindowPos] = static_cast<std::uint8_t>(state.BitBuffer);
    if (!AdvanceWindow(state, 1)) return ResultWriteError;
    DumpBits(state, 8);
  }
  return state.InputExhausted ? ResultReadError : ResultOk;
}

// The fixed codes of RFC 1951, 3.2.6. Their distance code has 30 symbols of 5 bits, so the two
// patterns of symbols 30 and 31 stay unassigned and decode as invalid codes.
ResultCode UnpackFixedBlock(StreamState& state) {
  std::uint16_t lengths[FixedLiteralCount];
  for (std::size_t range = 0; range < 4; ++range) {
    const std::size_t end = range + 1 < 4 ? FixedLiteralBounds[range + 1] : FixedLiteralCount;
    for (std::size_t symbol = FixedLiteralBounds[range]; symbol < end; ++symbol)
      lengths[symbol] = FixedLiteralLengths[range];
  }
  TableChain literals(FixedLiteralBits);
  if (Build(literals, lengths, LiteralCount, InflateLengthBase, InflateLengthExtra) !=
      TableComplete) {
    // These lengths form a complete code: only a failed allocation gets here, and its result,
    // TableNoMemory, is handed on as it is (3, which the driver reads as ResultReadError).
    return ResultReadError;
  }

  for (std::size_t symbol = 0; symbol < FixedDistanceCount; ++symbol)
    lengths[symbol] = FixedDistanceLength;
  TableChain distances(FixedDistanceBits);
  const TableResult built = Build(distances, std::span(lengths, FixedDistanceCount), 0,
                                  InflateDistanceBase, InflateDistanceExtra);
  if (built != TableComplete && built != TableIncomplete) return ResultFormatError;

  return UnpackSymbols(state, literals.Head, distances.Head, literals.Bits, distances.Bits);
}

// A dynamic block sends its two codes as code lengths (RFC 1951, 3.2.7): the counts HLIT, HDIST
// and HCLEN, the lengths of the code-length code in CodeLengthOrder, then the literal/length and
// distance lengths coded with it, where 16 repeats the previous length 3 to 6 times and 17 and
// 18 give 3 to 10 and 11 to 138 zeros. The two lists are one sequence: a repeat may run from
// the literal/length lengths into the distance lengths, but not past their end.
ResultCode UnpackDynamicBlock(StreamState& state) {
  const std::uint32_t literalCount = TakeBits(state, 5) + 257;
  const std::uint32_t distanceCount = TakeBits(state, 5) + 1;
  const std::uint32_t codeLengthCount = TakeBits(state, 4) + 4;
  const std::uint32_t total = literalCount + distanceCount;

  std::uint16_t lengths[MaxDynamicLengths] = {};
  for (std::uint32_t j = 0; j < codeLengthCount; ++j)
    lengths[CodeLengthOrder[j]] = static_cast<std::uint16_t>(TakeBits(state, 3));

  {
    // Lengths of at most 7 bits: a one-level table whose width is the longest code.
    TableChain codeLengths(CodeLengthBits);
    if (Build(codeLengths, std::span(lengths, CodeLengthCount), CodeLengthCount, {}, {}) !=
            TableComplete ||
        !codeLengths.Head) {
      // Incomplete, or no code at all although at least 258 lengths must follow.
      return ResultFormatError;
    }
    const std::uint8_t bits = static_cast<std::uint8_t>(codeLengths.Bits);
    std::uint32_t i = 0;
    std::uint16_t previous = 0;
    while (i < total) {
      NeedBits(state, bits);
      const DecodeEntry& cell = codeLengths.Head[state.BitBuffer & MaskBits[bits]];
      // Only a single code of length 1 leaves an invalid pattern in an accepted table.
      if (cell.operation == OpInvalid) return ResultFormatError;
      assert(cell.operation == OpLiteral);
      DumpBits(state, cell.bitCount);
      const std::uint16_t symbol = cell.value;
      if (symbol < 16) {
        lengths[i++] = symbol;
        previous = symbol;
        continue;
      }
      std::uint32_t repeat;
      std::uint16_t fill = 0;
      if (symbol == 16) {
        repeat = 3 + TakeBits(state, 2);
        fill = previous;
      } else if (symbol == 17) {
        repeat = 3 + TakeBits(state, 3);
      } else {
        repeat = 11 + TakeBits(state, 7);
      }
      if (i + repeat > total) return ResultFormatError;
      previous = fill;
      for (const std::uint32_t end = i + repeat; i < end; ++i)
        lengths[i] = fill;
    }
  }

  TableChain literals(InflateLiteralBits);
  if (Build(literals, std::span(lengths, literalCount), LiteralCount, InflateLengthBase,
            InflateLengthExtra) != TableComplete) {
    return ResultFormatError;
  }
  // An incomplete distance code is accepted (a single distance code of one bit is common); only
  // its unassigned patterns fail when they are met. Without any distance code the block can
  // still hold literals.
  TableChain distances(InflateDistanceBits);
  const TableResult built = Build(distances, std::span(lengths + literalCount, distanceCount), 0,
                                  InflateDistanceBase, InflateDistanceExtra);
  if (built != TableComplete && built != TableIncomplete) return ResultFormatError;

  return UnpackSymbols(state, literals.Head, distances.Head, literals.Bits, distances.Bits);
}

ResultCode UnpackSymbols(StreamState& state, const DecodeEntry* literals,
                         const DecodeEntry* distances, std::int32_t literalBits,
                         std::int32_t distanceBits) {
  // A missing table is never read: its lookups meet the one invalid cell of NoCodes.
  if (!literals) {
    literals = NoCodes;
    literalBits = 0;
  }
  if (!distances) {
    distances = NoCodes;
    distanceBits = 0;
  }
  while (!state.InputExhausted) {
    const DecodeEntry* cell = DecodeSymbol(state, literals, literalBits);
    if (!cell) return ResultFormatError;
    if (cell->operation == OpLiteral) {
      state.Window[state.WindowPos] = static_cast<std::uint8_t>(cell->value);
      if (!AdvanceWindow(state, 1)) return ResultWriteError;
      continue;
    }
    if (cell->operation == OpEndOfBlock) return ResultOk;

    // A length symbol: its extra bits, then a distance code and its extra bits. Lengths and
    // source positions are 16-bit values; the source is reduced into the ring by CopyMatch, and
    // the distance is not compared with the number of bytes written so far.
    std::uint8_t extra = cell->operation;
    NeedBits(state, extra);
    const std::uint16_t length =
        static_cast<std::uint16_t>(cell->value + (state.BitBuffer & MaskBits[extra]));
    DumpBits(state, extra);

    cell = DecodeSymbol(state, distances, distanceBits);
    if (!cell) return ResultFormatError;
    extra = cell->operation;
    NeedBits(state, extra);
    const std::uint16_t from = static_cast<std::uint16_t>(state.WindowPos - cell->value -
                                                          (state.BitBuffer & MaskBits[extra]));
    DumpBits(state, extra);

    const ResultCode copied = CopyMatch(state, from, length);
    if (copied != ResultOk) return copied;
  }
  return ResultReadError;
}
