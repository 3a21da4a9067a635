// Inflate: decodes the DEFLATE stream (RFC 1951) of a ZIP method 8 entry and writes every full
// 32 KB of output, and finally the rest, through FlushOutput, which also keeps the CRC.
//
// Expects the stream state as the driver leaves it: ArchiveFile at the entry's data and
// InputExhausted clear. The output goes through an InflateWindow (the 32 KB of history that
// back-references reach, in InflateArea or a buffer of its own), written out in 32 KB pieces; a
// distance that reaches before the first byte copies zeros. Symbols are decoded by a fast loop
// (InflateFast.h) wherever it may run, and by the exact loop below everywhere else. On return
// the bit input stands just behind the last bit of the final block, where a data descriptor may
// follow.
#include "archive/unzip/Inflate.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "archive/unzip/CanonicalCode.h"
#include "archive/unzip/FastInput.h"
#include "archive/unzip/InflateFast.h"
#include "archive/unzip/InflateTables.h"

namespace archive {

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
  const std::uint32_t field = state.Bits.BitBuffer & MaskBits[n];
  DumpBits(state, n);
  return field;
}

// Stores one output byte, writing the segment out when it is full.
inline bool PutByte(StreamState& state, InflateWindow& window, std::uint8_t byte) {
  *window.Next++ = byte;
  return CompleteSegment(state, window);
}

// Looks one code up: follows the links of the tree and drops the code's bits. Returns the leaf,
// or null for a bit pattern that belongs to no symbol.
inline const DecodeEntry* DecodeSymbol(StreamState& state, const DecodeEntry* table,
                                       std::int32_t bits) {
  NeedBits(state, static_cast<std::uint8_t>(bits));
  const DecodeEntry* cell = table + (state.Bits.BitBuffer & MaskBits[bits]);
  while (cell->operation > OpLiteral) {
    if (cell->operation == OpInvalid) return nullptr;
    DumpBits(state, cell->bitCount);
    const std::uint8_t width = static_cast<std::uint8_t>(cell->operation - OpLinkBase);
    NeedBits(state, width);
    cell = cell->link + (state.Bits.BitBuffer & MaskBits[width]);
  }
  DumpBits(state, cell->bitCount);
  return cell;
}

}  // namespace

ResultCode InflateEntry(StreamState& state) {
  ResetBitInput(state);
  state.WindowPos = 0;
  std::unique_ptr<std::uint8_t[]> ownArea;
  std::uint8_t* area = state.InflateArea;
  if (!area) {
    ownArea.reset(new (std::nothrow) std::uint8_t[InflateAreaSize]);
    if (!ownArea) return ResultReadError;  // out of memory is treated like unreadable input
    area = ownArea.get();
  }
  InflateWindow window;
  StartInflateWindow(window, area);
  bool last = false;
  ResultCode result = ResultOk;
  do {
    // On a failure the bytes decoded since the last write are not written: the driver removes
    // the output anyway.
    result = UnpackBlock(state, window, last);
  } while (result == ResultOk && !last);
  if (result == ResultOk && !FlushSegment(state, window)) result = ResultWriteError;
  state.WindowPos = static_cast<std::uint16_t>(window.Next - window.SegmentStart);
  return result;
}

ResultCode UnpackBlock(StreamState& state, InflateWindow& window, bool& last) {
  last = TakeBits(state, 1) != 0;
  switch (TakeBits(state, 2)) {
    case StoredBlock:
      return UnpackStoredBlock(state, window);
    case FixedBlock:
      return UnpackFixedBlock(state, window);
    case DynamicBlock:
      return UnpackDynamicBlock(state, window);
    default:
      return ResultFormatError;  // type 3 is reserved
  }
}

// A stored block starts at the next byte boundary with LEN and its one's complement, 16 bits
// each, least significant byte first, followed by LEN raw bytes (RFC 1951, 3.2.4). Runs of them
// are copied straight from the read-ahead where the fast input may go; the rest byte by byte.
ResultCode UnpackStoredBlock(StreamState& state, InflateWindow& window) {
  DumpBits(state, state.Bits.BitCount & 7);
  std::uint32_t length = TakeBits(state, 16);
  NeedBits(state, 16);
  if (length != (~state.Bits.BitBuffer & 0xFFFF)) return ResultFormatError;
  DumpBits(state, 16);

  // Whole bytes left in the bit buffer come first; then the input is byte-aligned and empty.
  while (length > 0 && !state.InputExhausted && state.Bits.BitCount >= 8) {
    --length;
    if (!PutByte(state, window, static_cast<std::uint8_t>(state.Bits.BitBuffer)))
      return ResultWriteError;
    DumpBits(state, 8);
  }
  FastInput input;
  if (length > 0 && EnterFastInput(state, input)) {
    bool written = true;
    do {
      const std::uint32_t room =
          static_cast<std::uint32_t>(window.SegmentStart + InflateSegmentSize - window.Next);
      const auto available = static_cast<std::uint32_t>(input.End - input.Next);
      const std::uint32_t piece = std::min(length, std::min(room, available));
      std::memcpy(window.Next, input.Next, piece);
      window.Next += piece;
      input.Next += piece;
      length -= piece;
      written = CompleteSegment(state, window);
    } while (written && length > 0 && (input.Next < input.End || ExtendFastInput(state, input)));
    LeaveFastInput(state, input);
    if (!written) return ResultWriteError;
  }

  while (length > 0 && !state.InputExhausted) {
    --length;
    NeedBits(state, 8);
    if (!PutByte(state, window, static_cast<std::uint8_t>(state.Bits.BitBuffer)))
      return ResultWriteError;
    DumpBits(state, 8);
  }
  return state.InputExhausted ? ResultReadError : ResultOk;
}

// The fixed codes of RFC 1951, 3.2.6. Their distance code has 30 symbols of 5 bits, so the two
// patterns of symbols 30 and 31 stay unassigned and decode as invalid codes.
ResultCode UnpackFixedBlock(StreamState& state, InflateWindow& window) {
  std::uint16_t literalLengths[FixedLiteralCount];
  for (std::size_t range = 0; range < 4; ++range) {
    const std::size_t end = range + 1 < 4 ? FixedLiteralBounds[range + 1] : FixedLiteralCount;
    for (std::size_t symbol = FixedLiteralBounds[range]; symbol < end; ++symbol)
      literalLengths[symbol] = FixedLiteralLengths[range];
  }
  std::uint16_t distanceLengths[FixedDistanceCount];
  std::fill(std::begin(distanceLengths), std::end(distanceLengths), FixedDistanceLength);
  // These lengths form a complete literal/length code: only a failed allocation can fail its
  // build, and its result, TableNoMemory, is handed on as it is (3, which the driver reads as
  // ResultReadError).
  const BlockCodes codes{literalLengths, distanceLengths, FixedLiteralBits, FixedDistanceBits,
                         ResultReadError};
  return UnpackSymbols(state, window, codes);
}

// A dynamic block sends its two codes as code lengths (RFC 1951, 3.2.7): the counts HLIT, HDIST
// and HCLEN, the lengths of the code-length code in CodeLengthOrder, then the literal/length and
// distance lengths coded with it, where 16 repeats the previous length 3 to 6 times and 17 and
// 18 give 3 to 10 and 11 to 138 zeros. The two lists are one sequence: a repeat may run from
// the literal/length lengths into the distance lengths, but not past their end.
ResultCode UnpackDynamicBlock(StreamState& state, InflateWindow& window) {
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
      const DecodeEntry& cell = codeLengths.Head[state.Bits.BitBuffer & MaskBits[bits]];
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

  const std::span<const std::uint16_t> literalLengths(lengths, literalCount);
  const std::span<const std::uint16_t> distanceLengths(lengths + literalCount, distanceCount);
  if (ShapeOf(literalLengths).Result != TableComplete) return ResultFormatError;
  // An incomplete distance code is accepted (a single distance code of one bit is common); only
  // its unassigned patterns fail when they are met. Without any distance code the block can
  // still hold literals.
  if (ShapeOf(distanceLengths).Result == TableBadLengths) return ResultFormatError;
  const BlockCodes codes{literalLengths, distanceLengths, InflateLiteralBits, InflateDistanceBits,
                         ResultFormatError};
  return UnpackSymbols(state, window, codes);
}

ResultCode UnpackSymbols(StreamState& state, InflateWindow& window, const BlockCodes& codes) {
  // The fast loop's tables, when it may run at all.
  std::unique_ptr<FastTables> fast;
  if (state.ReadAhead.Buffer) {
    fast = std::make_unique_for_overwrite<FastTables>();
    BuildFastLiteralTable(codes.LiteralLengths, fast->Literals);
    BuildFastDistanceTable(codes.DistanceLengths, fast->Distances);
  }
  // The exact loop's tables, built when it first needs them: most blocks never do. Their lengths
  // were checked before: only a failed allocation can fail them.
  TableChain literalTable(codes.LiteralBits);
  TableChain distanceTable(codes.DistanceBits);
  bool exactTablesBuilt = false;
  const DecodeEntry* literals = nullptr;
  const DecodeEntry* distances = nullptr;

  bool tryFast = fast != nullptr;
  while (!state.InputExhausted) {
    if (tryFast) {
      switch (InflateFast(state, window, fast->Literals, fast->Distances)) {
        case FastStop::EndOfBlock:
          return ResultOk;
        case FastStop::WriteError:
          return ResultWriteError;
        case FastStop::Input:
          tryFast = false;  // the rest of the block goes block by block
          break;
        case FastStop::Symbol:
          break;  // this one symbol the exact way, then fast again
      }
    }
    if (!exactTablesBuilt) {
      if (Build(literalTable, codes.LiteralLengths, LiteralCount, InflateLengthBase,
                InflateLengthExtra) != TableComplete) {
        return codes.LiteralFailure;
      }
      const TableResult built =
          Build(distanceTable, codes.DistanceLengths, 0, InflateDistanceBase, InflateDistanceExtra);
      if (built != TableComplete && built != TableIncomplete) return ResultFormatError;
      // A missing table is never read: its lookups meet the one invalid cell of NoCodes.
      literals = literalTable.Head ? literalTable.Head : NoCodes;
      distances = distanceTable.Head ? distanceTable.Head : NoCodes;
      if (!literalTable.Head) literalTable.Bits = 0;
      if (!distanceTable.Head) distanceTable.Bits = 0;
      exactTablesBuilt = true;
    }
    const std::int32_t literalBits = literalTable.Bits;
    const std::int32_t distanceBits = distanceTable.Bits;

    const DecodeEntry* cell = DecodeSymbol(state, literals, literalBits);
    if (!cell) return ResultFormatError;
    if (cell->operation == OpLiteral) {
      if (!PutByte(state, window, static_cast<std::uint8_t>(cell->value))) return ResultWriteError;
      continue;
    }
    if (cell->operation == OpEndOfBlock) return ResultOk;

    // A length symbol: its extra bits, then a distance code and its extra bits. Lengths and
    // distances are 16-bit values (3 to 258 and 1 to 32768); the distance is not compared with
    // the number of bytes written so far.
    std::uint8_t extra = cell->operation;
    NeedBits(state, extra);
    const std::uint16_t length =
        static_cast<std::uint16_t>(cell->value + (state.Bits.BitBuffer & MaskBits[extra]));
    DumpBits(state, extra);

    cell = DecodeSymbol(state, distances, distanceBits);
    if (!cell) return ResultFormatError;
    extra = cell->operation;
    NeedBits(state, extra);
    const std::uint32_t distance = cell->value + (state.Bits.BitBuffer & MaskBits[extra]);
    DumpBits(state, extra);

    CopyMatch(window, distance, length);
    if (!CompleteSegment(state, window)) return ResultWriteError;
  }
  return ResultReadError;
}

}  // namespace archive
