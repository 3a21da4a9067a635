#include "archive/unzip/decoders/Inflate.h"

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "testkit/ZipBuilder.h"
#include "tests/support/Deflate.h"
#include "tests/support/NoMemory.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

// The fixed codes and the standard code-length code of the crafted streams.
const PrefixCode& FixedLiterals = FixedLiteralCode();
const PrefixCode& FixedDistances = FixedDistanceCode();
const PrefixCode& CodeLengthCode = StandardCodeLengthCode();

Lengths LiteralLengths(std::initializer_list<std::pair<int, int>> symbolLengths, int count = 257) {
  Lengths lengths(count, 0);
  for (auto [symbol, length] : symbolLengths)
    lengths[symbol] = static_cast<std::uint16_t>(length);
  return lengths;
}

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) ^ (i >> 8));
  return bytes;
}

// Stored blocks holding n bytes in all.
void StoredBytes(Deflate& d, std::size_t n, std::uint8_t seed) {
  const Bytes bytes = Pattern(n, seed);
  for (std::size_t at = 0; at < n; at += 65535) {
    const std::size_t piece = std::min<std::size_t>(65535, n - at);
    d.StoredBlock(false, Bytes(bytes.begin() + at, bytes.begin() + at + piece));
  }
}

// The streams of the table below.

Deflate EmptyFixedBlock() {
  Deflate d;
  d.Header(true, Deflate::Fixed).End(FixedLiterals);
  return d;
}

Deflate StoredBlockOfLengthZero() {
  Deflate d;
  d.StoredBlock(true, {});
  return d;
}

Deflate BlockTypeThree() {
  Deflate d;
  d.Header(true, 3);
  return d;
}

Deflate StoredLengthComplementMismatch() {
  Deflate d;
  d.Header(true, Deflate::Stored).bits.AlignToByte();
  d.bits.Bits(5, 16).Bits(~5u ^ 0x100, 16).Bits(0x44434241, 32).Bits(0x45, 8);
  return d;
}

Deflate LiteralsThenStoredAfterOtherBlocks() {
  Deflate d;
  d.Header(false, Deflate::Fixed).Literals(FixedLiterals, "Hello, ").End(FixedLiterals);
  // The stored block starts at the next byte boundary; the bits up to it are dropped.
  d.StoredBlock(false, ToBytes("stored "));
  d.Header(true, Deflate::Fixed).Literals(FixedLiterals, "world").End(FixedLiterals);
  return d;
}

Deflate RepeatedByteOfDistanceOne() {
  Deflate d;
  d.Header(true, Deflate::Fixed).Literal(FixedLiterals, 'z');
  d.Match(FixedLiterals, FixedDistances, 258, 1).Match(FixedLiterals, FixedDistances, 3, 1);
  d.End(FixedLiterals);
  return d;
}

// A distance reaching before the entry's first byte copies zeros from the cleared window.
Deflate DistanceBeforeTheStart() {
  Deflate d;
  d.Header(true, Deflate::Fixed).Literal(FixedLiterals, 'A');
  d.Match(FixedLiterals, FixedDistances, 3, 5).Match(FixedLiterals, FixedDistances, 10, 32768);
  d.Literal(FixedLiterals, 'B').End(FixedLiterals);
  return d;
}

// A distance of 32768 copies the byte that the copy overwrites in the ring.
Deflate DistanceOfWindowSize() {
  Deflate d;
  StoredBytes(d, 32768 + 100, 1);
  d.Header(true, Deflate::Fixed).Match(FixedLiterals, FixedDistances, 258, 32768);
  d.Match(FixedLiterals, FixedDistances, 200, 32768).End(FixedLiterals);
  return d;
}

// The destination reaches the window's end in the middle of a match, with and without overlap.
Deflate DestinationSplitAtTheWindowEnd() {
  Deflate d;
  StoredBytes(d, 32768 - 100, 2);
  d.Header(false, Deflate::Fixed).Match(FixedLiterals, FixedDistances, 258, 1000);
  d.Match(FixedLiterals, FixedDistances, 258, 32768 - 158 - 3).End(FixedLiterals);
  StoredBytes(d, 32768 - 100 - 416, 3);  // up to 100 bytes before the window's end
  d.Header(true, Deflate::Fixed).Literals(FixedLiterals, "xyz");
  d.Match(FixedLiterals, FixedDistances, 250, 7).End(FixedLiterals);
  return d;
}

// The source reaches the window's end: it goes on from the window's start.
Deflate SourceSplitAtTheWindowEnd() {
  Deflate d;
  StoredBytes(d, 32768 + 50, 4);
  d.Header(true, Deflate::Fixed).Match(FixedLiterals, FixedDistances, 258, 100);
  d.Match(FixedLiterals, FixedDistances, 258, 20000).End(FixedLiterals);
  return d;
}

// A dynamic block with one distance length of 0 and only literals.
Deflate LiteralsWithoutDistanceCode() {
  const PrefixCode literals(LiteralLengths({{'A', 2}, {'B', 2}, {256, 1}}));
  const PrefixCode distances(Lengths{0});
  Deflate d;
  d.DynamicHeader(true, literals, distances).Literals(literals, "ABBA").End(literals);
  return d;
}

Deflate LengthSymbolWithoutDistanceCode() {
  const PrefixCode literals(LiteralLengths({{'A', 1}, {256, 2}, {257, 2}}, 258));
  const PrefixCode distances(Lengths(3, 0));
  Deflate d;
  d.DynamicHeader(true, literals, distances).Literal(literals, 'A');
  literals.Put(d.bits, 257);
  d.bits.Bits(0, 16);
  return d;
}

Deflate IncompleteLiteralCode() {
  const PrefixCode literals(LiteralLengths({{'A', 1}, {256, 2}}));
  const PrefixCode distances(Lengths{1});
  Deflate d;
  d.DynamicHeader(true, literals, distances).Literal(literals, 'A').End(literals);
  return d;
}

// Literals 'A' and 256 of one bit; the final repeat of zeros covers the distance lengths.
Deflate RepeatToTheEnd(int nd) {
  Deflate d;
  d.DynamicCounts(true, 257, nd, CodeLengthCode.lengths);
  CodeLengthCode.Put(d.bits, 18);
  d.bits.Bits(65 - 11, 7);        // zeros for 0..64
  CodeLengthCode.Put(d.bits, 1);  // 'A'
  CodeLengthCode.Put(d.bits, 18);
  d.bits.Bits(138 - 11, 7);  // zeros for 66..203
  CodeLengthCode.Put(d.bits, 18);
  d.bits.Bits(52 - 11, 7);        // zeros for 204..255
  CodeLengthCode.Put(d.bits, 1);  // 256
  CodeLengthCode.Put(d.bits, 17);
  d.bits.Bits(3 - 3, 3);  // three zeros from 257 on
  const PrefixCode literals(LiteralLengths({{'A', 1}, {256, 1}}));
  d.Literal(literals, 'A').Literal(literals, 'A').End(literals);
  return d;
}

// A repeat of the previous length before any length was sent repeats 0.
Deflate FirstCodeLengthSymbolSixteen() {
  Deflate d;
  d.DynamicCounts(true, 257, 1, CodeLengthCode.lengths);
  CodeLengthCode.Put(d.bits, 16);
  d.bits.Bits(6 - 3, 2);  // zeros for 0..5
  for (int s = 6; s < 258; ++s)
    CodeLengthCode.Put(d.bits, s == 'C' || s == 256 ? 1 : 0);
  const PrefixCode literals(LiteralLengths({{'C', 1}, {256, 1}}));
  d.Literal(literals, 'C').End(literals);
  return d;
}

Deflate FixedLengthSymbol(int symbol) {
  Deflate d;
  d.Header(true, Deflate::Fixed).Literal(FixedLiterals, 'a');
  FixedLiterals.Put(d.bits, symbol);
  FixedDistances.Put(d.bits, 0);
  d.End(FixedLiterals);
  return d;
}

Deflate FixedDistanceSymbol(int symbol) {
  Deflate d;
  d.Header(true, Deflate::Fixed).Literal(FixedLiterals, 'a');
  FixedLiterals.Put(d.bits, 257);
  FixedDistances.Put(d.bits, symbol);
  d.bits.Bits(0, 13);
  d.End(FixedLiterals);
  return d;
}

// In a dynamic block, lengths for distance symbols 30 and 31 take their place in the code, but
// the symbols decode as invalid codes.
Deflate DynamicDistanceSymbol(int symbol) {
  const PrefixCode literals(LiteralLengths({{'A', 1}, {256, 2}, {257, 2}}, 258));
  Lengths distanceLengths(32, 0);
  distanceLengths[0] = 1;
  distanceLengths[30] = 2;
  distanceLengths[31] = 2;
  const PrefixCode distances(distanceLengths);
  Deflate d;
  d.DynamicHeader(true, literals, distances).Literal(literals, 'A');
  d.Match(literals, distances, 3, 1);
  literals.Put(d.bits, 257);
  distances.Put(d.bits, symbol);
  d.bits.Bits(0, 16);
  return d;
}

// Distance code with the single code 0 of two bits: the three other patterns are unassigned.
Deflate IncompleteDistanceCode(bool useUnassigned) {
  const PrefixCode literals(LiteralLengths({{'A', 1}, {256, 2}, {257, 2}}, 258));
  const PrefixCode distances(Lengths{2});
  Deflate d;
  d.DynamicHeader(true, literals, distances).Literal(literals, 'A');
  d.Match(literals, distances, 3, 1);
  if (useUnassigned) {
    literals.Put(d.bits, 257);
    d.bits.Code(0b11, 2);
  }
  d.End(literals);
  return d;
}

// A code-length code of the single symbol 1 (one bit): its other pattern is invalid, although
// reading it as length 0 would give a valid block.
Deflate UnusedCodeLengthPattern() {
  Lengths codeLengthLengths(19, 0);
  codeLengthLengths[1] = 1;
  Deflate d;
  d.DynamicCounts(true, 257, 1, codeLengthLengths);
  for (int s = 0; s < 258; ++s)
    d.bits.Bits(s == 'A' || s == 256 ? 0 : 1, 1);
  d.bits.Bits(0, 1).Bits(1, 1);  // 'A', end of block
  return d;
}

Deflate IncompleteCodeLengthCode() {
  Lengths codeLengthLengths = CodeLengthCode.lengths;
  codeLengthLengths[18] = 0;
  Deflate d;
  d.DynamicCounts(true, 257, 1, codeLengthLengths);
  d.bits.Bits(0, 32);
  return d;
}

Deflate NoCodeLengthCode() {
  Deflate d;
  d.DynamicCounts(true, 257, 1, Lengths(19, 0));
  d.bits.Bits(0, 32);
  return d;
}

Deflate TruncatedStoredBlock() {
  Deflate d;
  d.Header(true, Deflate::Stored).bits.AlignToByte();
  d.bits.Bits(100, 16).Bits(~100u, 16).Bits(0x31323334, 32);
  return d;
}

Deflate TruncatedFixedBlock() {
  Deflate d;
  d.Header(true, Deflate::Fixed).Literals(FixedLiterals, "abcdefgh");
  return d;
}

const StreamCase StreamCases[] = {
    {"EmptyFixedBlock", EmptyFixedBlock, ResultOk},
    {"StoredBlockOfLengthZero", StoredBlockOfLengthZero, ResultOk},
    {"LiteralsThenStoredAfterOtherBlocks", LiteralsThenStoredAfterOtherBlocks, ResultOk},
    {"RepeatedByteOfDistanceOne", RepeatedByteOfDistanceOne, ResultOk},
    {"DistanceBeforeTheStart", DistanceBeforeTheStart, ResultOk},
    {"DistanceOfWindowSize", DistanceOfWindowSize, ResultOk},
    {"DestinationSplitAtTheWindowEnd", DestinationSplitAtTheWindowEnd, ResultOk},
    {"SourceSplitAtTheWindowEnd", SourceSplitAtTheWindowEnd, ResultOk},
    {"LiteralsWithoutDistanceCode", LiteralsWithoutDistanceCode, ResultOk},
    {"RepeatEndsAtTheLastLength", [] { return RepeatToTheEnd(3); }, ResultOk},
    {"FirstCodeLengthSymbolSixteen", FirstCodeLengthSymbolSixteen, ResultOk},
    {"IncompleteDistanceCodeUsedCodes", [] { return IncompleteDistanceCode(false); }, ResultOk},

    {"BlockTypeThree", BlockTypeThree, ResultFormatError},
    {"StoredLengthComplementMismatch", StoredLengthComplementMismatch, ResultFormatError},
    {"IncompleteLiteralCode", IncompleteLiteralCode, ResultFormatError},
    {"RepeatRunsPastTheLastLength", [] { return RepeatToTheEnd(2); }, ResultFormatError},
    {"FixedLengthSymbol286", [] { return FixedLengthSymbol(286); }, ResultFormatError},
    {"FixedLengthSymbol287", [] { return FixedLengthSymbol(287); }, ResultFormatError},
    {"FixedDistanceSymbol30", [] { return FixedDistanceSymbol(30); }, ResultFormatError},
    {"FixedDistanceSymbol31", [] { return FixedDistanceSymbol(31); }, ResultFormatError},
    {"DynamicDistanceSymbol30", [] { return DynamicDistanceSymbol(30); }, ResultFormatError},
    {"DynamicDistanceSymbol31", [] { return DynamicDistanceSymbol(31); }, ResultFormatError},
    {"IncompleteDistanceCodeUnassigned", [] { return IncompleteDistanceCode(true); },
     ResultFormatError},
    {"LengthSymbolWithoutDistanceCode", LengthSymbolWithoutDistanceCode, ResultFormatError},
    {"UnusedCodeLengthPattern", UnusedCodeLengthPattern, ResultFormatError},
    {"IncompleteCodeLengthCode", IncompleteCodeLengthCode, ResultFormatError},
    {"NoCodeLengthCode", NoCodeLengthCode, ResultFormatError},

    {"TruncatedStoredBlock", TruncatedStoredBlock, ResultReadError, true},
    {"TruncatedFixedBlock", TruncatedFixedBlock, ResultReadError, true},
};

class InflateStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(InflateStreams, DecodeToTheirResult) {
  const StreamCase& c = GetParam();
  const Deflate stream = c.make();
  DecoderInput input;
  input.Data = stream.bits.Finish();
  if (!c.truncated) input.Trailing = Bytes(64, 0xA5);  // what follows in a real archive
  const DecoderOutcome outcome = RunDecoder(input, InflateEntry);
  ASSERT_EQ(outcome.Result, c.result);
  if (c.result != ResultOk) return;

  EXPECT_EQ(outcome.Output, stream.output);
  // The input stands just behind the last bit of the final block.
  EXPECT_EQ(ConsumedBits(*outcome.State), static_cast<std::int64_t>(stream.bits.BitLength()));
}

INSTANTIATE_TEST_SUITE_P(Crafted, InflateStreams, testing::ValuesIn(StreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A dynamic block's header is read eight bytes at a time inside an input block and byte by byte
// near its end: a header of about 150 bytes standing across the end of the first 2048-byte block
// at every byte, behind a stored block that shifts it, decodes to its output and ends at its last
// bit, in both loops.
TEST(InflateDynamicHeader, AcrossTheEndOfAnInputBlock) {
  Lengths literalLengths = LiteralLengths({{256, 6}, {257, 6}}, 258);
  for (int byte = 'a'; byte <= 'z'; ++byte)
    literalLengths[byte] = 5;
  for (int byte = '0'; byte <= '9'; ++byte)
    literalLengths[byte] = 6;  // 26 codes of 5 bits and 12 of 6: a complete code
  const PrefixCode literals(literalLengths);
  const PrefixCode distances(Lengths{1, 1});
  for (std::size_t stored = 1850; stored <= 2050; ++stored) {
    SCOPED_TRACE("stored bytes " + std::to_string(stored));
    Deflate d;
    d.StoredBlock(false, Pattern(stored, 3));
    d.DynamicHeader(true, literals, distances)
        .Literals(literals, "theheader0123456789")
        .Match(literals, distances, 3, 1)
        .End(literals);
    for (const bool readAhead : {true, false}) {
      DecoderInput input;
      input.Data = d.bits.Finish();
      input.Trailing = Bytes(64, 0xA5);
      input.ReadAhead = readAhead;
      const DecoderOutcome outcome = RunDecoder(input, InflateEntry);
      ASSERT_EQ(outcome.Result, ResultOk);
      ASSERT_EQ(outcome.Output, d.output);
      EXPECT_EQ(ConsumedBits(*outcome.State), static_cast<std::int64_t>(d.bits.BitLength()));
    }
  }
}

// A window of literals, of matches and of stored bytes, and a last piece: each write fails.
TEST(InflateWriteFailure, EveryFlushReportsAWriteError) {
  Deflate literals;
  literals.Header(true, Deflate::Fixed);
  for (int i = 0; i < 33000; ++i)
    literals.Literal(FixedLiterals, static_cast<std::uint8_t>(i));
  literals.End(FixedLiterals);
  Deflate matches;
  matches.Header(true, Deflate::Fixed).Literal(FixedLiterals, 'm');
  for (int i = 0; i < 130; ++i)
    matches.Match(FixedLiterals, FixedDistances, 258, 1);
  matches.End(FixedLiterals);
  Deflate stored;
  StoredBytes(stored, 40000, 5);
  stored.Header(true, Deflate::Fixed).End(FixedLiterals);
  const std::pair<const char*, Deflate> cases[] = {{"literals", literals},
                                                   {"matches", matches},
                                                   {"stored", stored},
                                                   {"last piece", RepeatedByteOfDistanceOne()}};
  for (const auto& [name, stream] : cases) {
    SCOPED_TRACE(name);
    DecoderInput input;
    input.Data = stream.bits.Finish();
    const DecoderOutcome outcome = RunDecoder(input, [](StreamState& state) {
      platform::CloseFile(state.OutputFile);
      state.OutputFile = ::open("/dev/full", O_WRONLY);  // every write fails: no space left
      return InflateEntry(state);
    });
    EXPECT_EQ(outcome.Result, ResultWriteError);
    // The decoder stops at the first failed write, not at the end of the stream.
    const std::int64_t bitsTaken = ConsumedBits(*outcome.State);
    if (std::string_view(name) == "last piece") {
      EXPECT_EQ(bitsTaken, static_cast<std::int64_t>(stream.bits.BitLength()));
    } else {
      EXPECT_LT(bitsTaken, static_cast<std::int64_t>(stream.bits.BitLength()));
    }
  }
}

// Through the driver: a distance before the start is no error, and the entry is good when the
// recorded CRC is that of the zeros it copied; a failing entry leaves no file behind.
TEST(InflateExtract, DeflatedEntriesThroughTheDriver) {
  const Deflate good = DistanceBeforeTheStart();
  const Deflate bad = FixedDistanceSymbol(30);
  ZipEntrySpec goodEntry;
  goodEntry.Name = "zeros.bin";
  goodEntry.Data = good.bits.Finish();
  goodEntry.UncompressedSize = static_cast<std::uint32_t>(good.output.size());
  goodEntry.Crc = Crc32Of(good.output);
  goodEntry.Method = Method::Deflated;
  ZipEntrySpec badEntry = goodEntry;
  badEntry.Name = "bad.bin";
  badEntry.Data = bad.bits.Finish();
  TempDir dir;
  WriteFileBytes(dir / "a.zip", ZipBuilder().Add(goodEntry).Add(badEntry).Build());
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log), ResultFormatError);
  EXPECT_EQ(ReadFileBytes(dir / "out/zeros.bin"), good.output);
  EXPECT_FALSE(std::filesystem::exists(dir / "out/bad.bin"));
}

// Inflate's working memory. Lent by the driver, it holds all that blocks decoded by the fast loop
// need: nothing is allocated for them. Without it, inflate takes memory of its own for the entry;
// where none is to be had, the entry fails with ResultReadError before anything is read or
// written, and no exception leaves the decoder. The exact loop's tables, built where the fast loop
// cannot go on (the last bytes of the input), fail the same way when memory runs out.
TEST(InflateMemory, LentOrOwnAndNoMemoryIsAReadError) {
  const PrefixCode literals(LiteralLengths({{'A', 2}, {'B', 2}, {256, 2}, {257 + 4, 2}}, 262));
  const PrefixCode distances(Lengths{0, 1, 1});
  Deflate stream;
  stream.Header(false, Deflate::Fixed).Literals(FixedLiterals, "fixed ").End(FixedLiterals);
  stream.DynamicHeader(true, literals, distances).Literals(literals, "ABBA");
  stream.Match(literals, distances, 7, 2).Literals(literals, "BA").End(literals);
  struct Case {
    const char* What;
    bool Lent;
    bool Memory;
    bool Trailing;  // bytes behind the stream, so that the fast loop may run to its end
    ResultCode Result;
  };
  const Case cases[] = {
      {"lent, no memory to be had", true, false, true, ResultOk},
      {"lent, no memory for the exact loop's tables", true, false, false, ResultReadError},
      {"own", false, true, true, ResultOk},
      {"own, no memory to be had", false, false, true, ResultReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    DecoderInput input;
    input.Data = stream.bits.Finish();
    if (c.Trailing) input.Trailing = Bytes(64, 0xA5);
    const DecoderOutcome outcome = RunDecoder(input, [&c](StreamState& state) {
      if (!c.Lent) state.InflateArea = nullptr;
      std::optional<NoMemoryScope> noMemory;
      if (!c.Memory) noMemory.emplace();
      ResultCode result = ResultReadError;
      try {
        result = InflateEntry(state);
      } catch (...) {
        ADD_FAILURE() << "exception from the decoder";
      }
      return result;
    });
    EXPECT_EQ(outcome.Result, c.Result);
    if (c.Result == ResultOk) {
      EXPECT_EQ(outcome.Output, stream.output);
    } else {
      if (c.Trailing) {
        EXPECT_TRUE(outcome.Output.empty());
        EXPECT_EQ(outcome.State->BytesRead, 0);
      }
    }
  }
}

}  // namespace
