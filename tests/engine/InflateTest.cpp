#include "archive/unzip/Inflate.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "archive/unzip/InflateTables.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipBuilder.h"

using namespace archive;

namespace {

using Lengths = std::vector<std::uint16_t>;

// A prefix code given by its lengths, with the canonical codes of RFC 1951, 3.2.2.
struct PrefixCode {
  Lengths lengths;
  std::vector<std::uint32_t> codes;

  explicit PrefixCode(Lengths codeLengths) : lengths(std::move(codeLengths)) {
    std::uint32_t perLength[17] = {};
    for (auto length : lengths)
      if (length) ++perLength[length];
    std::uint32_t next[17] = {};
    for (int bits = 1, code = 0; bits <= 16; ++bits) {
      code = (code + perLength[bits - 1]) << 1;
      next[bits] = code;
    }
    codes.resize(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s]) codes[s] = next[lengths[s]]++;
  }
  void Put(BitWriter& out, int symbol) const {
    ASSERT_NE(lengths.at(symbol), 0) << "symbol " << symbol << " has no code";
    out.Code(codes[symbol], lengths[symbol]);
  }
};

Lengths FixedLiteralLengths() {
  Lengths lengths(288);
  for (int s = 0; s < 288; ++s)
    lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return lengths;
}

const PrefixCode FixedLiterals(FixedLiteralLengths());
const PrefixCode FixedDistances(Lengths(32, 5));  // symbols 30 and 31 only for invalid streams

// The code-length code of the crafted dynamic blocks: symbols 0 to 12 of 4 bits and 13 to 18 of
// 5 bits, a complete code.
Lengths StandardCodeLengthLengths() {
  Lengths lengths(19, 4);
  for (int s = 13; s < 19; ++s)
    lengths[s] = 5;
  return lengths;
}
const PrefixCode CodeLengthCode(StandardCodeLengthLengths());

constexpr int Stored = 0, Fixed = 1, Dynamic = 2;

// A crafted DEFLATE stream, written field by field, with the output it must decode to.
struct Deflate {
  BitWriter bits;
  Bytes output;

  Deflate& Header(bool last, int type) {
    bits.Bits(last, 1).Bits(type, 2);
    return *this;
  }
  Deflate& StoredBlock(bool last, const Bytes& data) {
    Header(last, Stored).bits.AlignToByte();
    bits.Bits(static_cast<std::uint32_t>(data.size()), 16);   // LEN
    bits.Bits(~static_cast<std::uint32_t>(data.size()), 16);  // NLEN
    for (auto byte : data)
      bits.Bits(byte, 8);
    output.insert(output.end(), data.begin(), data.end());
    return *this;
  }
  Deflate& Literal(const PrefixCode& literals, std::uint8_t byte) {
    literals.Put(bits, byte);
    output.push_back(byte);
    return *this;
  }
  Deflate& Literals(const PrefixCode& literals, std::string_view text) {
    for (char c : text)
      Literal(literals, static_cast<std::uint8_t>(c));
    return *this;
  }
  // A match: its length and distance symbols with their extra bits. Positions before the first
  // output byte read as zeros.
  Deflate& Match(const PrefixCode& literals, const PrefixCode& distances, int length,
                 int distance) {
    int l = 28;
    while (InflateLengthBase[l] > length)
      --l;
    literals.Put(bits, 257 + l);
    bits.Bits(length - InflateLengthBase[l], InflateLengthExtra[l]);
    int d = 29;
    while (InflateDistanceBase[d] > distance)
      --d;
    distances.Put(bits, d);
    bits.Bits(distance - InflateDistanceBase[d], InflateDistanceExtra[d]);
    for (int i = 0; i < length; ++i) {
      const std::size_t at = output.size();
      output.push_back(at >= static_cast<std::size_t>(distance) ? output[at - distance] : 0);
    }
    return *this;
  }
  Deflate& End(const PrefixCode& literals) {
    literals.Put(bits, 256);
    return *this;
  }
  // Header of a dynamic block up to the code-length code; the lengths follow.
  Deflate& DynamicCounts(bool last, int nl, int nd, const Lengths& codeLengthLengths) {
    Header(last, Dynamic);
    bits.Bits(nl - 257, 5).Bits(nd - 1, 5).Bits(19 - 4, 4);
    for (int j = 0; j < 19; ++j)
      bits.Bits(codeLengthLengths[CodeLengthOrder[j]], 3);
    return *this;
  }
  // A whole dynamic block header sending every length as a plain code-length symbol.
  Deflate& DynamicHeader(bool last, const PrefixCode& literals, const PrefixCode& distances) {
    DynamicCounts(last, static_cast<int>(literals.lengths.size()),
                  static_cast<int>(distances.lengths.size()), CodeLengthCode.lengths);
    for (auto length : literals.lengths)
      CodeLengthCode.Put(bits, length);
    for (auto length : distances.lengths)
      CodeLengthCode.Put(bits, length);
    return *this;
  }
};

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
  d.Header(true, Fixed).End(FixedLiterals);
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
  d.Header(true, Stored).bits.AlignToByte();
  d.bits.Bits(5, 16).Bits(~5u ^ 0x100, 16).Bits(0x44434241, 32).Bits(0x45, 8);
  return d;
}

Deflate LiteralsThenStoredAfterOtherBlocks() {
  Deflate d;
  d.Header(false, Fixed).Literals(FixedLiterals, "Hello, ").End(FixedLiterals);
  // The stored block starts at the next byte boundary; the bits up to it are dropped.
  d.StoredBlock(false, ToBytes("stored "));
  d.Header(true, Fixed).Literals(FixedLiterals, "world").End(FixedLiterals);
  return d;
}

Deflate RepeatedByteOfDistanceOne() {
  Deflate d;
  d.Header(true, Fixed).Literal(FixedLiterals, 'z');
  d.Match(FixedLiterals, FixedDistances, 258, 1).Match(FixedLiterals, FixedDistances, 3, 1);
  d.End(FixedLiterals);
  return d;
}

// A distance reaching before the entry's first byte copies zeros from the cleared window.
Deflate DistanceBeforeTheStart() {
  Deflate d;
  d.Header(true, Fixed).Literal(FixedLiterals, 'A');
  d.Match(FixedLiterals, FixedDistances, 3, 5).Match(FixedLiterals, FixedDistances, 10, 32768);
  d.Literal(FixedLiterals, 'B').End(FixedLiterals);
  return d;
}

// A distance of 32768 copies the byte that the copy overwrites in the ring.
Deflate DistanceOfWindowSize() {
  Deflate d;
  StoredBytes(d, 32768 + 100, 1);
  d.Header(true, Fixed).Match(FixedLiterals, FixedDistances, 258, 32768);
  d.Match(FixedLiterals, FixedDistances, 200, 32768).End(FixedLiterals);
  return d;
}

// The destination reaches the window's end in the middle of a match, with and without overlap.
Deflate DestinationSplitAtTheWindowEnd() {
  Deflate d;
  StoredBytes(d, 32768 - 100, 2);
  d.Header(false, Fixed).Match(FixedLiterals, FixedDistances, 258, 1000);
  d.Match(FixedLiterals, FixedDistances, 258, 32768 - 158 - 3).End(FixedLiterals);
  StoredBytes(d, 32768 - 100 - 416, 3);  // up to 100 bytes before the window's end
  d.Header(true, Fixed).Literals(FixedLiterals, "xyz");
  d.Match(FixedLiterals, FixedDistances, 250, 7).End(FixedLiterals);
  return d;
}

// The source reaches the window's end: it goes on from the window's start.
Deflate SourceSplitAtTheWindowEnd() {
  Deflate d;
  StoredBytes(d, 32768 + 50, 4);
  d.Header(true, Fixed).Match(FixedLiterals, FixedDistances, 258, 100);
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
  d.Header(true, Fixed).Literal(FixedLiterals, 'a');
  FixedLiterals.Put(d.bits, symbol);
  FixedDistances.Put(d.bits, 0);
  d.End(FixedLiterals);
  return d;
}

Deflate FixedDistanceSymbol(int symbol) {
  Deflate d;
  d.Header(true, Fixed).Literal(FixedLiterals, 'a');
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
  d.Header(true, Stored).bits.AlignToByte();
  d.bits.Bits(100, 16).Bits(~100u, 16).Bits(0x31323334, 32);
  return d;
}

Deflate TruncatedFixedBlock() {
  Deflate d;
  d.Header(true, Fixed).Literals(FixedLiterals, "abcdefgh");
  return d;
}

// How many bits of the entry's data the decoder consumed.
std::int64_t BitsTaken(const StreamState& state) {
  const std::int64_t bytes =
      state.BytesRead - (state.Bits.LastValidIndex + 1) + state.Bits.InputIndex;
  return bytes * 8 - state.Bits.BitCount;
}

struct StreamCase {
  const char* name;
  Deflate (*make)();
  ResultCode result;
  bool truncated = false;  // the archive ends with the stream: nothing follows it
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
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
  EXPECT_EQ(BitsTaken(*outcome.State), static_cast<std::int64_t>(stream.bits.BitLength()));
}

INSTANTIATE_TEST_SUITE_P(Crafted, InflateStreams, testing::ValuesIn(StreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A window of literals, of matches and of stored bytes, and a last piece: each write fails.
TEST(InflateWriteFailure, EveryFlushReportsAWriteError) {
  Deflate literals;
  literals.Header(true, Fixed);
  for (int i = 0; i < 33000; ++i)
    literals.Literal(FixedLiterals, static_cast<std::uint8_t>(i));
  literals.End(FixedLiterals);
  Deflate matches;
  matches.Header(true, Fixed).Literal(FixedLiterals, 'm');
  for (int i = 0; i < 130; ++i)
    matches.Match(FixedLiterals, FixedDistances, 258, 1);
  matches.End(FixedLiterals);
  Deflate stored;
  StoredBytes(stored, 40000, 5);
  stored.Header(true, Fixed).End(FixedLiterals);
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
    const std::int64_t bitsTaken = BitsTaken(*outcome.State);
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
  goodEntry.Method = 8;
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
// written, and no exception leaves the decoder.
bool NoMemory = false;  // every allocation fails while it is set (operator new below)

TEST(InflateMemory, LentOrOwnAndNoMemoryIsAReadError) {
  const PrefixCode literals(LiteralLengths({{'A', 2}, {'B', 2}, {256, 2}, {257 + 4, 2}}, 262));
  const PrefixCode distances(Lengths{0, 1, 1});
  Deflate stream;
  stream.Header(false, Fixed).Literals(FixedLiterals, "fixed ").End(FixedLiterals);
  stream.DynamicHeader(true, literals, distances).Literals(literals, "ABBA");
  stream.Match(literals, distances, 7, 2).Literals(literals, "BA").End(literals);
  DecoderInput input;
  input.Data = stream.bits.Finish();
  input.Trailing = Bytes(64, 0xA5);

  struct Case {
    const char* What;
    bool Lent;
    bool Memory;
    ResultCode Result;
  };
  const Case cases[] = {
      {"lent, no memory to be had", true, false, ResultOk},
      {"own", false, true, ResultOk},
      {"own, no memory to be had", false, false, ResultReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const DecoderOutcome outcome = RunDecoder(input, [&c](StreamState& state) {
      if (!c.Lent) state.InflateArea = nullptr;
      NoMemory = !c.Memory;
      ResultCode result = ResultReadError;
      try {
        result = InflateEntry(state);
      } catch (...) {
        ADD_FAILURE() << "exception from the decoder";
      }
      NoMemory = false;
      return result;
    });
    EXPECT_EQ(outcome.Result, c.Result);
    if (c.Result == ResultOk) {
      EXPECT_EQ(outcome.Output, stream.output);
    } else {
      EXPECT_TRUE(outcome.Output.empty());
      EXPECT_EQ(outcome.State->BytesRead, 0);
    }
  }
}

}  // namespace

// The allocation functions of this test program, so that a test can make every allocation fail
// as on a machine out of memory (NoMemory); otherwise they allocate as usual. The array forms go
// through them too. Their blocks come from malloc and go back to free, which the compiler cannot
// tell from a mismatch where it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  void* block = NoMemory ? nullptr : std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return NoMemory ? nullptr : std::malloc(size ? size : 1);
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
