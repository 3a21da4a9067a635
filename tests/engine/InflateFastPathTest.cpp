// The fast inflate loop and the exact one must not be told apart: the same result, the same
// output and the same place in the input, for real deflate and Deflate64 streams and for damaged
// ones whose input runs out at every kind of place.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "archive/unzip/decoders/Decoders.h"
#include "testkit/ZipReader.h"
#include "tests/support/Deflate.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

struct CorpusEntry {
  std::string Name;
  std::uint16_t Method;  // deflated or Deflate64
  Bytes Data;            // the compressed data
  Bytes Behind;          // what follows it in its archive
};

// The unencrypted deflated and Deflate64 entries of the archives the tools made, up to 1 MB of
// compressed data each.
std::vector<CorpusEntry> DeflatedEntries() {
  std::vector<std::string> archives;  // as the manifest lists them, each once
  for (const auto& row : ReadTsv(ToolDataFile("directory.tsv"))) {
    if (archives.empty() || archives.back() != row[0]) archives.push_back(row[0]);
  }
  std::vector<CorpusEntry> entries;
  for (const std::string& archive : archives) {
    Bytes file;
    for (const ZipEntry& entry : ReadZipDirectory(ToolArchive(archive))) {
      if ((entry.Method != Method::Deflated && entry.Method != Method::Deflate64) ||
          (entry.Flags & FlagEncrypted) || entry.CompressedSize > (1u << 20)) {
        continue;
      }
      if (file.empty()) file = ReadFileBytes(ToolArchive(archive));
      const auto start = file.begin() + static_cast<std::ptrdiff_t>(entry.DataOffset);
      const auto end = start + static_cast<std::ptrdiff_t>(entry.CompressedSize);
      entries.push_back(
          {archive + ":" + entry.Name, entry.Method, Bytes(start, end), Bytes(end, file.end())});
    }
  }
  return entries;
}

void ExpectSameDecoding(const DecoderInput& input, std::uint16_t method, const std::string& what) {
  SCOPED_TRACE(what);
  DecoderInput exact = input;
  exact.ReadAhead = false;
  const DecoderOutcome slow = RunDecoder(exact, method);
  const DecoderOutcome fast = RunDecoder(input, method);
  ASSERT_EQ(fast.Result, slow.Result);
  ASSERT_EQ(fast.Output.size(), slow.Output.size());
  ASSERT_TRUE(fast.Output == slow.Output);
  EXPECT_EQ(fast.Crc, slow.Crc);
  EXPECT_EQ(fast.State->InputExhausted, slow.State->InputExhausted);
  if (slow.Result == ResultOk) {
    EXPECT_EQ(ConsumedBits(*fast.State), ConsumedBits(*slow.State));
  }
}

TEST(InflateFastPath, DecodesToolStreamsExactlyAsTheExactLoop) {
  const std::vector<CorpusEntry> entries = DeflatedEntries();
  ASSERT_GE(entries.size(), 50u);
  ASSERT_GE(std::ranges::count(entries, Method::Deflate64, &CorpusEntry::Method), 10);
  for (const CorpusEntry& entry : entries) {
    DecoderInput input{entry.Data, entry.Behind};
    ExpectSameDecoding(input, entry.Method, entry.Name);
    input.CompressedSize = UnknownSize;
    ExpectSameDecoding(input, entry.Method, entry.Name + " with its size unknown");
  }
}

// The input runs out by the size rule or at the end of the file, at many places of a stream:
// inside a fast run, at block boundaries, within the last bytes.
TEST(InflateFastPath, InputRunningOutEndsBothLoopsAlike) {
  const std::vector<CorpusEntry> entries = DeflatedEntries();
  std::mt19937 random(20241215);
  for (const CorpusEntry& entry : entries) {
    const auto size = static_cast<std::int32_t>(entry.Data.size());
    for (std::int32_t cut : {size / 3, size / 2, size - 2049, size - 2048, size - 9, size - 3,
                             size - 1, static_cast<std::int32_t>(random() % (size + 1))}) {
      if (cut < 0) continue;
      DecoderInput bySize{entry.Data, entry.Behind, cut};
      ExpectSameDecoding(bySize, entry.Method, entry.Name + " size " + std::to_string(cut));
      DecoderInput byFileEnd{Bytes(entry.Data.begin(), entry.Data.begin() + cut), {}};
      byFileEnd.CompressedSize = size;
      ExpectSameDecoding(byFileEnd, entry.Method,
                         entry.Name + " file ends at " + std::to_string(cut));
    }
  }
}

// Compares both loops with the output the stream was written for.
void ExpectOutput(const Deflate& d, std::uint16_t method, const std::string& what) {
  SCOPED_TRACE(what);
  const Bytes stream = Deflate(d).bits.Finish();
  DecoderInput input{stream, Bytes(64, 0x5A)};
  const DecoderOutcome fast = RunDecoder(input, method);
  ASSERT_EQ(fast.Result, ResultOk);
  ASSERT_EQ(fast.Output.size(), d.output.size());
  ASSERT_TRUE(fast.Output == d.output);
  ExpectSameDecoding(input, method, what);
}

// The fast loop's copies take pieces of 16 bytes from a distance of 16 on, of 8 below that, and
// repeat a pattern for periods up to 7; the first 32 bytes go without a test. Every distance up to
// 40 with lengths on each side of those widths, each match behind a literal that changes the
// bytes it repeats, in deflate and in Deflate64.
TEST(InflateFastPath, MatchesOfShortDistancesCopyTheirBytes) {
  for (const bool deflate64 : {false, true}) {
    Deflate d;
    if (deflate64) d.format = &Deflate64Format;
    d.Header(true, Deflate::Fixed);
    for (int i = 0; i < 64; ++i)
      d.Literal(FixedLiteralCode(), static_cast<std::uint8_t>(i * 37 + 11));
    int round = 0;
    for (int distance = 1; distance <= 40; ++distance) {
      for (int length : {3, 4, 7, 8, 9, 14, 15, 16, 17, 24, 31, 32, 33, 40, 47, 48, 49, 100, 258}) {
        d.Literal(FixedLiteralCode(), static_cast<std::uint8_t>(++round));
        d.Match(FixedLiteralCode(), FixedDistanceCode(), length, distance);
      }
    }
    d.End(FixedLiteralCode());
    ExpectOutput(d, deflate64 ? Method::Deflate64 : Method::Deflated,
                 deflate64 ? "Deflate64" : "deflate");
  }
}

// Codes longer than the first levels of the fast tables (11 literal/length bits, 8 distance
// bits): literals, a length, a distance and the end of the block of 15 bits, reached through
// second-level cells, among short codes.
TEST(InflateFastPath, LongCodesDecodeThroughTheSecondLevel) {
  // Literal/length lengths: 'a' 1, 'b' 2, ..., 'm' 13, which leaves 1/2^13 of the code to four
  // 15-bit codes: 'n', 'z', the end of the block and length symbol 265 (lengths 11 and 12).
  Lengths literals(286, 0);
  const std::string_view shortSymbols = "abcdefghijklm";
  for (std::size_t i = 0; i < shortSymbols.size(); ++i)
    literals[static_cast<std::uint8_t>(shortSymbols[i])] = static_cast<std::uint16_t>(i + 1);
  for (const int symbol : {int{'n'}, int{'z'}, 256, 265})
    literals[symbol] = 15;
  // Distances: symbol 0 (distance 1) 1 bit, 4 (5-6) 2 bits, ..., 15-bit codes for 16
  // (distances 257-384) and 17 (385-512) among them.
  Lengths distances(30, 0);
  const int distanceSymbols[] = {0, 4, 6, 8, 10, 12, 14, 2, 3, 5, 7, 9, 11, 13};
  for (int i = 0; i < 14; ++i)
    distances[distanceSymbols[i]] = static_cast<std::uint16_t>(i + 1);
  distances[16] = 15;
  distances[17] = 15;
  const PrefixCode literalCode(literals);
  const PrefixCode distanceCode(distances);

  Deflate d;
  d.DynamicHeader(true, literalCode, distanceCode);
  std::mt19937 random(285);
  for (int i = 0; i < 600; ++i) {
    d.Literal(literalCode, 'a');
    for (const char c : std::string_view("bcdefghijklmnz"))
      if (random() % 3 != 0) d.Literal(literalCode, static_cast<std::uint8_t>(c));
    if (d.output.size() > 512) {
      d.Match(literalCode, distanceCode, 11 + static_cast<int>(random() % 2),
              257 + static_cast<int>(random() % 256));
    }
    d.Match(literalCode, distanceCode, 12, 1);
  }
  d.End(literalCode);
  ExpectOutput(d, Method::Deflated, "deflate");
}

TEST(InflateFastPath, DamagedStreamsEndBothLoopsAlike) {
  const std::vector<CorpusEntry> entries = DeflatedEntries();
  std::mt19937 random(1951);
  for (const CorpusEntry& entry : entries) {
    for (int round = 0; round < 6; ++round) {
      DecoderInput input{entry.Data, entry.Behind};
      const int flips = 1 + round;
      for (int i = 0; i < flips && !input.Data.empty(); ++i) {
        input.Data[random() % input.Data.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      }
      ExpectSameDecoding(input, entry.Method,
                         entry.Name + " damaged, round " + std::to_string(round));
    }
  }
}

}  // namespace
