// Deflated entries made by other tools (Info-ZIP zip, Python's zipfile, 7zz, bsdtar) at test time:
// every entry extracts byte for byte, and damaged copies of the entries' data end with a result
// code and without touching memory outside the decoder's buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "archive/packdefs.h"
#include "archive/unzip/decoders/Decoders.h"
#include "testkit/ZipReader.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

// The archives of the corpus that hold deflated entries.
const char* const DeflatedArchives[] = {
    "infozip-l1.zip",
    "infozip-l6.zip",
    "infozip-l9.zip",
    "python-l1.zip",
    "python-l9.zip",
    "7zz-mx1.zip",
    "7zz-mx9.zip",
    "bsdtar.zip",
    "infozip-pipe-deflated.zip",
    "python-stream-deflated.zip",
    "infozip-recursive.zip",
    "infozip-sfx.exe.zip",
    "infozip-big.zip",
};

class InflateCorpus : public testing::TestWithParam<const char*> {};

TEST_P(InflateCorpus, EveryEntryExtractsByteForByte) {
  const std::string archive = GetParam();
  ASSERT_GT(std::ranges::count(ReadZipDirectory(ToolArchive(archive)), Method::Deflated,
                               &ZipEntry::Method),
            0)
      << archive << " holds no deflated entry";

  TempDir dir;
  MemoryLineList log;
  ASSERT_EQ(ExtractArchive(ToolArchive(archive), dir / "out", log), ResultOk);

  const auto expected = ToolArchiveContent(archive);
  EXPECT_FALSE(expected.empty());
  for (const auto& [name, file] : expected) {
    SCOPED_TRACE(name);
    const Bytes content = ReadFileBytes(dir / ("out/" + name));
    EXPECT_EQ(content.size(), file.Size);
    EXPECT_EQ(Sha256Hex(content), file.Sha256);
  }
}

INSTANTIATE_TEST_SUITE_P(ToolArchives, InflateCorpus, testing::ValuesIn(DeflatedArchives),
                         [](const auto& info) { return IdentifierName(info.param); });

bool IsDecoderResult(ResultCode result) {
  return result == ResultOk || result == ResultReadError || result == ResultFormatError;
}

// Truncated and bit-flipped copies of deflated entries: stored, fixed and dynamic blocks, and long
// runs. Only that a result comes back is checked; the sanitizers check the rest.
TEST(InflateDamaged, TruncatedAndFlippedEntriesEndWithAResult) {
  const std::pair<const char*, const char*> picks[] = {
      {"infozip-l6.zip", "text.txt"},
      {"infozip-l6.zip", "mixed.bin"},
      {"7zz-mx9.zip", "text.txt"},
      {"python-l1.zip", "zeros.bin"},
      {"infozip-l1.zip", "random.bin"},
      {"bsdtar.zip", "small.txt"},
      {"python-l9.zip", "dir/sub/nested.txt"},
  };
  std::mt19937 random(1951);
  for (const auto& pick : picks) {
    const std::string archive = pick.first;
    const std::string name = pick.second;
    SCOPED_TRACE(archive + " " + name);
    const ZipEntry entry = FindZipEntry(ToolArchive(archive), name);
    ASSERT_EQ(entry.Method, Method::Deflated);
    const Bytes& data = entry.Data;

    DecoderInput input;
    input.Data = data;
    input.Trailing = ToBytes("PK\x01\x02 the central directory follows");
    ASSERT_EQ(RunDecoder(input, InflateEntry).Result, ResultOk);  // the copy itself is good

    // Truncated: the archive ends within the entry's data.
    input.Trailing.clear();
    for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5},
                             data.size() / 3, data.size() / 2, data.size() - 2, data.size() - 1}) {
      if (keep >= data.size()) continue;
      SCOPED_TRACE(testing::Message() << "kept " << keep);
      input.Data.assign(data.begin(), data.begin() + keep);
      EXPECT_PRED1(IsDecoderResult, RunDecoder(input, InflateEntry).Result);
    }

    // Flipped: one to three bits, half of them in the block headers at the start.
    input.Trailing = Bytes(64, 0);
    for (int round = 0; round < 60; ++round) {
      input.Data = data;
      const std::size_t span = round % 2 ? data.size() : std::min<std::size_t>(data.size(), 160);
      const int flips = 1 + round % 3;
      for (int f = 0; f < flips; ++f) {
        const std::size_t bit = random() % (span * 8);
        input.Data[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      }
      SCOPED_TRACE(testing::Message() << "round " << round);
      EXPECT_PRED1(IsDecoderResult, RunDecoder(input, InflateEntry).Result);
    }
  }
}

}  // namespace
