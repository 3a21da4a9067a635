// The fast inflate loop and the exact one must not be told apart: the same result, the same
// output and the same place in the input, for real deflate and Deflate64 streams and for damaged
// ones whose input runs out at every kind of place.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "archive/unzip/Decoders.h"
#include "testkit/ZipReader.h"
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
