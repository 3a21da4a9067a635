// Inflate: decodes the DEFLATE stream (RFC 1951) of a ZIP method 8 entry, or the Deflate64 stream
// of a method 9 entry, and writes every full 32 KB of output, and finally the rest, through
// FlushOutput, which also keeps the CRC.
//
// Expects the stream state as the driver leaves it: ArchiveFile at the entry's data and
// InputExhausted clear. The output goes through an InflateWindow (the history that
// back-references reach, 32 or 64 KB, in InflateArea or memory of its own), written out in 32 KB
// pieces; a distance that reaches before the first byte copies zeros. Symbols are decoded by a fast
// loop (InflateFast.h) wherever it may run, and by the exact loop below everywhere else. On return
// the bit input stands just behind the last bit of the final block, where a data descriptor may
// follow.
#include "archive/unzip/decoders/Inflate.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "archive/unzip/decoders/CanonicalCode.h"
#include "archive/unzip/decoders/FastInput.h"
#include "archive/unzip/decoders/InflateFast.h"
#include "archive/unzip/decoders/InflateTables.h"

namespace archive {

namespace {

constexpr std::uint32_t LiteralCount = 257;       // literal/length symbols plain: 0..256
constexpr std::uint32_t CodeLengthCount = 19;     // symbols of the code-length alphabet
constexpr std::uint32_t MaxDynamicLengths = 320;  // up to 288 literal/length + 32 distance
constexpr std::uint8_t StoredBlock = 0;           // block types of the 2-bit header field
constexpr std::uint8_t FixedBlock = 1;
constexpr std::uint8_t DynamicBlock = 2;

// The code lengths of the fixed codes (RFC 1951, 3.2.6).
constexpr auto FixedLiteralLengthList = [] {
  std::array<std::uint16_t, FixedLiteralCount> lengths{};
  for (std::size_t range = 0; range < 4; ++range) {
    const std::size_t end = range + 1 < 4 ? FixedLiteralBounds[range + 1] : FixedLiteralCount;
    for (std::size_t symbol = FixedLiteralBounds[range]; symbol < end; ++symbol)
      lengths[symbol] = FixedLiteralLengths[range];
  }
  return lengths;
}();
constexpr auto FixedDistanceLengthList = [] {
  std::array<std::uint16_t, Fixed64DistanceCount> lengths{};
  lengths.fill(FixedDistanceLength);
  return lengths;
}();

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

TableResult BuildChain(TableChain& chain, std::span<const std::uint16_t> lengths,
                       std::uint16_t simpleCount, std::span<const std::uint16_t> bases,
                       std::span<const std::uint16_t> extraBits) {
  return BuildDecodeTable(lengths, simpleCount, bases, extraBits, chain.Head, chain.Bits);
}

// The multi-level tables of a block's two codes, for the exact loop. They are built when it first
// needs them: most blocks never do.
class ExactTables {
 public:
  explicit ExactTables(const BlockCodes& codes)
      : LiteralChain(codes.LiteralBits), DistanceChain(codes.DistanceBits) {}

  bool Built() const { return Literals != nullptr; }

  // The lengths were checked before: only a failed allocation can fail the builds.
  ResultCode Build(const BlockCodes& codes);

  const DecodeEntry* Literals = nullptr;
  const DecodeEntry* Distances = nullptr;
  std::int32_t LiteralBits = 0;
  std::int32_t DistanceBits = 0;

 private:
  TableChain LiteralChain;
  TableChain DistanceChain;
};

// The bit input of the stream state in locals, while a dynamic block's header is read: stores
// of the lengths could otherwise be taken to change the state's fields, which would then be
// fetched from memory again for every field. The same fields as NeedBits and DumpBits give, from
// a 64-bit buffer: where at least eight bytes of the input block are left, a refill loads eight
// bytes at once and keeps the whole ones that fit (the bits above Count then hold the bytes that
// follow in the block, loaded again later, identical). A refill of the input block happens at the
// same Need, at the same bit, as with NeedBits: when the bits the block has left run short of n.
// The destructor puts the input back, the whole bytes taken ahead handed back to the block.
class HeaderBits {
 public:
  explicit HeaderBits(StreamState& state)
      : State(state),
        Buffer(state.Bits.BitBuffer),
        Count(state.Bits.BitCount),
        Index(state.Bits.InputIndex) {}
  ~HeaderBits() {
    // Only bytes of the current block can go back; the bits left of an earlier one are those
    // NeedBits would hold too, at most 32.
    const std::uint32_t back = std::min(Count / 8, static_cast<std::uint32_t>(Index));
    Count -= 8 * back;
    assert(Count <= 32);
    State.Bits.BitBuffer = static_cast<std::uint32_t>(Buffer & ((std::uint64_t{1} << Count) - 1));
    State.Bits.BitCount = static_cast<std::uint8_t>(Count);
    State.Bits.InputIndex = static_cast<std::int16_t>(Index - static_cast<std::int32_t>(back));
  }
  HeaderBits(const HeaderBits&) = delete;
  HeaderBits& operator=(const HeaderBits&) = delete;

  void Need(std::uint32_t n) {
    if (Count >= n) return;
    if (Index + 8 <= State.Bits.LastValidIndex + 1) [[likely]] {
      std::uint64_t word;
      std::memcpy(&word, State.Bits.InputBuffer + Index, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      word = __builtin_bswap64(word);
#endif
      Buffer |= word << Count;
      Index += static_cast<std::int32_t>(7 - Count / 8);
      Count |= 56;
      return;
    }
    while (Count < n) {
      if (Index > State.Bits.LastValidIndex) {
        FillInputBuffer(State);
        Index = State.Bits.InputIndex;
      }
      Buffer |= std::uint64_t{State.Bits.InputBuffer[Index++]} << Count;
      Count += 8;
    }
  }
  // Makes sure that n bits (at most 56) are at hand without a refill of the input block; false
  // where it would take one, and then nothing changed.
  bool NeedInBlock(std::uint32_t n) {
    if (Count >= n) return true;
    if (Index + 8 > State.Bits.LastValidIndex + 1) return false;
    Need(n);
    return true;
  }
  std::uint32_t Peek(std::uint32_t n) const {  // n at most 31
    return static_cast<std::uint32_t>(Buffer) & ((1u << n) - 1);
  }
  void Drop(std::uint32_t n) {
    Buffer >>= n;
    Count -= n;
  }
  std::uint32_t Take(std::uint32_t n) {
    Need(n);
    const std::uint32_t field = Peek(n);
    Drop(n);
    return field;
  }

 private:
  StreamState& State;
  std::uint64_t Buffer;
  std::uint32_t Count;  // at most 63
  std::int32_t Index;
};

// Runs of lengths up to LengthRunSlack long are stored that many at a time (ReadCodeLengths):
// the lengths array has that much room behind its end.
constexpr std::uint32_t LengthRunSlack = 16;

// How many literal/length and distance lengths of each value a dynamic block header sent.
struct LengthCounts {
  std::int32_t Literal[MaxCodeLength + 1];
  std::int32_t Distance[MaxCodeLength + 1];
};

ResultCode ReadCodeLengths(HeaderBits& bits, std::uint32_t codeLengthCount,
                           std::uint32_t literalCount, std::uint32_t total, std::uint16_t* lengths,
                           LengthCounts& counts);
ResultCode UnpackExactSymbol(StreamState& state, InflateWindow& window, const ExactTables& tables,
                             bool& endOfBlock);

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
  return InflateStream(state, DeflateFormat);
}

ResultCode Inflate64Entry(StreamState& state) {
  return InflateStream(state, Deflate64Format);
}

ResultCode InflateStream(StreamState& state, const InflateFormat& format) {
  ResetBitInput(state);
  state.WindowPos = 0;
  std::unique_ptr<InflateMemory> ownMemory;
  InflateMemory* memory = nullptr;
  if (state.InflateArea) {
    memory = new (state.InflateArea) InflateMemory;  // the lent bytes as they are, not cleared
  } else {
    ownMemory.reset(new (std::nothrow) InflateMemory);
    if (!ownMemory) return ResultReadError;  // out of memory is treated like unreadable input
    memory = ownMemory.get();
  }
  InflateWindow window;
  StartInflateWindow(window, memory->WindowBuffer, format.History);
  bool last = false;
  ResultCode result = ResultOk;
  do {
    // On a failure the bytes decoded since the last write are not written: the driver removes
    // the output anyway.
    result = UnpackBlock(state, format, window, memory->BlockTables, last);
  } while (result == ResultOk && !last);
  if (result == ResultOk && !FlushSegment(state, window)) result = ResultWriteError;
  state.WindowPos = static_cast<std::uint16_t>(window.Next - window.SegmentStart);
  return result;
}

ResultCode UnpackBlock(StreamState& state, const InflateFormat& format, InflateWindow& window,
                       FastTables& blockTables, bool& last) {
  last = TakeBits(state, 1) != 0;
  switch (TakeBits(state, 2)) {
    case StoredBlock:
      return UnpackStoredBlock(state, window);
    case FixedBlock:
      return UnpackFixedBlock(state, format, window);
    case DynamicBlock:
      return UnpackDynamicBlock(state, format, window, blockTables);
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

// The fixed codes of RFC 1951, 3.2.6. In deflate their distance code has 30 symbols of 5 bits, so
// the two patterns of symbols 30 and 31 stay unassigned and decode as invalid codes; Deflate64
// gives them distances. The fast tables of these codes are built once for the process.
ResultCode UnpackFixedBlock(StreamState& state, const InflateFormat& format,
                            InflateWindow& window) {
  const std::span<const std::uint16_t> distanceLengths(FixedDistanceLengthList.data(),
                                                       format.FixedDistanceCount);
  const BlockCodes codes{
      &format,           FixedLiteralLengthList,
      distanceLengths,   FixedLiteralBits,
      FixedDistanceBits, state.ReadAhead.Buffer ? &FixedCodeFastTables(format.Variant) : nullptr};
  return UnpackSymbols(state, window, codes);
}

// A dynamic block sends its two codes as code lengths (RFC 1951, 3.2.7): the counts HLIT, HDIST
// and HCLEN, then the lengths themselves (ReadCodeLengths). The literal/length code must be
// complete; an incomplete distance code is accepted (a single distance code of one bit is
// common), and only its unassigned patterns fail when they are met. Without any distance code the
// block can still hold literals.
ResultCode UnpackDynamicBlock(StreamState& state, const InflateFormat& format,
                              InflateWindow& window, FastTables& blockTables) {
  std::uint32_t literalCount;
  std::uint32_t distanceCount;
  std::uint16_t lengths[MaxDynamicLengths + LengthRunSlack];
  std::fill_n(lengths, CodeLengthCount, std::uint16_t{0});  // those the header leaves out are 0
  LengthCounts counts;
  {
    HeaderBits bits(state);
    literalCount = bits.Take(5) + 257;
    distanceCount = bits.Take(5) + 1;
    const std::uint32_t codeLengthCount = bits.Take(4) + 4;
    const ResultCode read = ReadCodeLengths(bits, codeLengthCount, literalCount,
                                            literalCount + distanceCount, lengths, counts);
    if (read != ResultOk) return read;
  }

  const std::span<const std::uint16_t> literalLengths(lengths, literalCount);
  const std::span<const std::uint16_t> distanceLengths(lengths + literalCount, distanceCount);
  const CodeShape literalShape = ShapeOfCounts(counts.Literal);
  if (literalShape.Result != TableComplete) return ResultFormatError;
  const CodeShape distanceShape = ShapeOfCounts(counts.Distance);
  if (distanceShape.Result == TableBadLengths) return ResultFormatError;
  const FastTables* fast = nullptr;
  if (state.ReadAhead.Buffer) {  // only then may the fast loop run
    BuildFastLiteralTable(literalLengths, literalShape, format.Variant, blockTables.Literals);
    BuildFastDistanceTable(distanceLengths, distanceShape, format.Variant, blockTables.Distances);
    fast = &blockTables;
  }
  const BlockCodes codes{
      &format, literalLengths, distanceLengths, InflateLiteralBits, InflateDistanceBits, fast};
  return UnpackSymbols(state, window, codes);
}

ResultCode UnpackSymbols(StreamState& state, InflateWindow& window, const BlockCodes& codes) {
  ExactTables exact(codes);
  bool tryFast = codes.Fast != nullptr;
  while (!state.InputExhausted) {
    if (tryFast) {
      switch (InflateFast(state, window, *codes.Fast, codes.Format->Variant)) {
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
    if (!exact.Built()) {
      const ResultCode built = exact.Build(codes);
      if (built != ResultOk) return built;
    }
    bool endOfBlock = false;
    const ResultCode result = UnpackExactSymbol(state, window, exact, endOfBlock);
    if (result != ResultOk || endOfBlock) return result;
  }
  return ResultReadError;
}

namespace {

// Counts how many of the lengths (each below 16) have each value. Four tallies take turns, so that
// a run of equal lengths does not wait for one counter's every update.
void CountLengths(std::span<const std::uint16_t> lengths,
                  std::int32_t (&counts)[MaxCodeLength + 1]) {
  std::int32_t tally[4][16] = {};
  std::size_t i = 0;
  for (; i + 4 <= lengths.size(); i += 4) {
    ++tally[0][lengths[i] & 15];
    ++tally[1][lengths[i + 1] & 15];
    ++tally[2][lengths[i + 2] & 15];
    ++tally[3][lengths[i + 3] & 15];
  }
  for (; i < lengths.size(); ++i)
    ++tally[0][lengths[i] & 15];
  for (std::size_t length = 0; length < 16; ++length)
    counts[length] = tally[0][length] + tally[1][length] + tally[2][length] + tally[3][length];
  counts[MaxCodeLength] = 0;
}

// The lengths of the code-length code in CodeLengthOrder, 3 bits each, then total lengths coded
// with it into lengths from its start: literal/length lengths followed by distance lengths. 16
// repeats the previous length 3 to 6 times, 17 and 18 give 3 to 10 and 11 to 138 zeros; a repeat
// may run from the literal/length lengths into the distance lengths, but not past their end.
// counts receives how many lengths of each value the two codes got.
ResultCode ReadCodeLengths(HeaderBits& bits, std::uint32_t codeLengthCount,
                           std::uint32_t literalCount, std::uint32_t total, std::uint16_t* lengths,
                           LengthCounts& counts) {
  for (std::uint32_t j = 0; j < codeLengthCount; ++j)
    lengths[CodeLengthOrder[j]] = static_cast<std::uint16_t>(bits.Take(3));
  // Lengths of at most 7 bits: a one-level table whose index width is the longest code. An
  // incomplete code is refused, and so is no code at all, although at least 258 lengths follow.
  const std::span<const std::uint16_t> codeLengthLengths(lengths, CodeLengthCount);
  const CodeShape shape = ShapeOf(codeLengthLengths);
  if (shape.Result != TableComplete || shape.NoCodes) return ResultFormatError;
  FastCodeLengthTable table;
  BuildFastCodeLengthTable(codeLengthLengths, shape, table);
  const auto width = static_cast<std::uint8_t>(shape.Longest);

  std::uint32_t i = 0;
  std::uint16_t previous = 0;
  while (i < total) {
    // A symbol takes at most width + 7 bits, its code and the extra bits of its run. Where the
    // input block holds them, they are taken at once; else field by field, as NeedBits would
    // refill the block.
    std::uint32_t cell;
    std::uint32_t extra;
    if (bits.NeedInBlock(width + 7)) [[likely]] {
      cell = table.Cells[bits.Peek(width)];
      // Only a single code of length 1 leaves an invalid pattern in an accepted code.
      if (CellKind(cell) == FastInvalid) return ResultFormatError;
      extra = bits.Peek(CellBits(cell)) >> CellCodeBits(cell);
      bits.Drop(CellBits(cell));
    } else {
      bits.Need(width);
      cell = table.Cells[bits.Peek(width)];
      if (CellKind(cell) == FastInvalid) return ResultFormatError;
      bits.Drop(CellCodeBits(cell));
      extra = bits.Take(CellExtra(cell));
    }
    const std::uint32_t repeat = CodeLengthRunBase(cell) + extra;
    if (i + repeat > total) return ResultFormatError;
    const auto fill = static_cast<std::uint16_t>(CodeLengthRunLength(cell, previous));
    previous = fill;
    // Runs of up to LengthRunSlack lengths in four stores, a length alone too; the lengths
    // behind the run are written again later or never read.
    const std::uint64_t four = fill * 0x0001000100010001ull;
    for (std::uint32_t k = 0; k < LengthRunSlack; k += 4)
      std::memcpy(lengths + i + k, &four, sizeof four);
    if (repeat > LengthRunSlack) [[unlikely]] {
      for (std::uint32_t k = LengthRunSlack; k < repeat; ++k)
        lengths[i + k] = fill;
    }
    i += repeat;
  }
  CountLengths({lengths, literalCount}, counts.Literal);
  CountLengths({lengths + literalCount, total - literalCount}, counts.Distance);
  return ResultOk;
}

ResultCode ExactTables::Build(const BlockCodes& codes) {
  // The lengths were checked before: only a failed allocation can fail these builds, and out of
  // memory is treated like unreadable input.
  const TableResult literals = BuildChain(LiteralChain, codes.LiteralLengths, LiteralCount,
                                          codes.Format->LengthBase, codes.Format->LengthExtra);
  if (literals != TableComplete)
    return literals == TableNoMemory ? ResultReadError : ResultFormatError;
  const TableResult built = BuildChain(DistanceChain, codes.DistanceLengths, 0,
                                       codes.Format->DistanceBase, codes.Format->DistanceExtra);
  if (built == TableNoMemory) return ResultReadError;
  if (built != TableComplete && built != TableIncomplete) return ResultFormatError;
  // A missing table is never read: its lookups meet the one invalid cell of NoCodes.
  Literals = LiteralChain.Head ? LiteralChain.Head : NoCodes;
  Distances = DistanceChain.Head ? DistanceChain.Head : NoCodes;
  LiteralBits = LiteralChain.Head ? LiteralChain.Bits : 0;
  DistanceBits = DistanceChain.Head ? DistanceChain.Bits : 0;
  return ResultOk;
}

// One symbol the exact way: a literal, or a match copied, or the end of the block, which sets
// endOfBlock. A length symbol is followed by its extra bits, then a distance code and its extra
// bits. Lengths run from 3 to 258 (65538 in Deflate64) and distances from 1 to 32768 (65536);
// the distance is not compared with the number of bytes written so far.
ResultCode UnpackExactSymbol(StreamState& state, InflateWindow& window, const ExactTables& tables,
                             bool& endOfBlock) {
  const DecodeEntry* cell = DecodeSymbol(state, tables.Literals, tables.LiteralBits);
  if (!cell) return ResultFormatError;
  if (cell->operation == OpLiteral) {
    return PutByte(state, window, static_cast<std::uint8_t>(cell->value)) ? ResultOk
                                                                          : ResultWriteError;
  }
  if (cell->operation == OpEndOfBlock) {
    endOfBlock = true;
    return ResultOk;
  }

  std::uint8_t extra = cell->operation;
  NeedBits(state, extra);
  const std::uint32_t length = cell->value + (state.Bits.BitBuffer & MaskBits[extra]);
  DumpBits(state, extra);

  cell = DecodeSymbol(state, tables.Distances, tables.DistanceBits);
  if (!cell) return ResultFormatError;
  extra = cell->operation;
  NeedBits(state, extra);
  const std::uint32_t distance = cell->value + (state.Bits.BitBuffer & MaskBits[extra]);
  DumpBits(state, extra);

  CopyMatch(window, distance, length);
  return CompleteSegment(state, window) ? ResultOk : ResultWriteError;
}

}  // namespace

}  // namespace archive
