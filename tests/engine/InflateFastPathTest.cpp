// The fast inflate loop and the exact one must not be told apart: the same result, the same
// output and the same place in the input, for real streams and for damaged ones whose input
// runs out at every kind of place.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "archive/ByteOrder.h"
#include "archive/unzip/Decoders.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

struct CorpusEntry {
  std::string Name;
  Bytes Data;    // the compressed data
  Bytes Behind;  // what follows it in its archive
};

// The deflated entries of the archives the tools made, up to 1 MB of compressed data each.
std::vector<CorpusEntry> DeflatedEntries() {
  const std::string root = KAV_TOOL_DATA;
  std::ifstream manifest(root + "/directory.tsv");
  std::vector<CorpusEntry> entries;
  std::map<std::string, Bytes> archives;
  for (std::string line; std::getline(manifest, line);) {
    std::vector<std::string> field;
    std::stringstream split(line);
    for (std::string item; std::getline(split, item, '\t');)
      field.push_back(item);
    if (field[3] != "8" || (std::stoul(field[4]) & 1) || std::stoul(field[6]) > (1u << 20))
      continue;
    Bytes& archive = archives[field[0]];
    if (archive.empty()) archive = ReadFileBytes(root + "/archives/" + field[0]);
    const std::size_t header = std::stoul(field[8]);
    const std::size_t start =
        header + 30 + ReadU16(&archive[header + 26]) + ReadU16(&archive[header + 28]);
    const std::size_t end = start + std::stoul(field[6]);
    entries.push_back({field[0] + ":" + field[2],
                       Bytes(archive.begin() + start, archive.begin() + end),
                       Bytes(archive.begin() + end, archive.end())});
  }
  return entries;
}

void ExpectSameDecoding(const DecoderInput& input, const std::string& what) {
  SCOPED_TRACE(what);
  DecoderInput exact = input;
  exact.ReadAhead = false;
  const DecoderOutcome slow = RunDecoder(exact, InflateEntry);
  const DecoderOutcome fast = RunDecoder(input, InflateEntry);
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
  for (const CorpusEntry& entry : entries) {
    DecoderInput input{entry.Data, entry.Behind};
    ExpectSameDecoding(input, entry.Name);
    input.CompressedSize = UnknownSize;
    ExpectSameDecoding(input, entry.Name + " with its size unknown");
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
      ExpectSameDecoding(bySize, entry.Name + " size " + std::to_string(cut));
      DecoderInput byFileEnd{Bytes(entry.Data.begin(), entry.Data.begin() + cut), {}};
      byFileEnd.CompressedSize = size;
      ExpectSameDecoding(byFileEnd, entry.Name + " file ends at " + std::to_string(cut));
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
      ExpectSameDecoding(input, entry.Name + " damaged, round " + std::to_string(round));
    }
  }
}

}  // namespace
