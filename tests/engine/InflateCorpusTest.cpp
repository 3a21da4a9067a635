// Deflated entries made by other tools (Info-ZIP zip, Python's zipfile, 7zz, bsdtar) at test time:
// every entry extracts byte for byte, and damaged copies of the entries' data end with a result
// code and without touching memory outside the decoder's buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>

#include "archive/ByteOrder.h"
#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "archive/packdefs.h"
#include "archive/unzip/Decoders.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

const std::string ToolData = KAV_TOOL_DATA;

std::vector<std::vector<std::string>> ReadTsv(const std::string& name) {
  std::ifstream in(ToolData + "/" + name);
  EXPECT_TRUE(in) << "missing " << name << ": run the make_tool_archives test first";
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');)
      fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// One row of directory.tsv: where an entry's data lies and how it was packed.
struct CorpusEntry {
  std::string archive;
  std::string name;
  std::uint16_t method;
  std::uint16_t flags;
  std::uint32_t compressedSize;
  std::uint32_t headerOffset;
};

std::vector<CorpusEntry> DirectoryRows() {
  std::vector<CorpusEntry> entries;
  for (const auto& row : ReadTsv("directory.tsv")) {
    entries.push_back(CorpusEntry{row[0], row[2], static_cast<std::uint16_t>(std::stoul(row[3])),
                                  static_cast<std::uint16_t>(std::stoul(row[4])),
                                  static_cast<std::uint32_t>(std::stoul(row[6])),
                                  static_cast<std::uint32_t>(std::stoul(row[8]))});
  }
  return entries;
}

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
  int deflated = 0;
  for (const CorpusEntry& entry : DirectoryRows())
    if (entry.archive == archive && entry.method == 8) ++deflated;
  ASSERT_GT(deflated, 0) << archive << " holds no deflated entry";

  TempDir dir;
  MemoryLineList log;
  ASSERT_EQ(ExtractArchive(ToolData + "/archives/" + archive, dir / "out", log), ResultOk);

  int checked = 0;
  for (const auto& row : ReadTsv("content.tsv")) {
    if (row[0] != archive) continue;
    SCOPED_TRACE(row[1]);
    const Bytes content = ReadFileBytes(dir / ("out/" + row[1]));
    EXPECT_EQ(content.size(), std::stoull(row[3]));
    EXPECT_EQ(Sha256Hex(content), row[2]);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(ToolArchives, InflateCorpus, testing::ValuesIn(DeflatedArchives),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The compressed data of an entry, taken from behind its local header.
Bytes EntryData(const CorpusEntry& entry) {
  const Bytes archive = ReadFileBytes(ToolData + "/archives/" + entry.archive);
  const std::size_t header = entry.headerOffset;
  const std::size_t start = header + LocalHeader::Size +
                            ReadU16(&archive[header + LocalHeader::NameLength]) +
                            ReadU16(&archive[header + LocalHeader::ExtraLength]);
  return Bytes(archive.begin() + start, archive.begin() + start + entry.compressedSize);
}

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
  const std::vector<CorpusEntry> entries = DirectoryRows();
  std::mt19937 random(1951);
  for (const auto& pick : picks) {
    const std::string archive = pick.first;
    const std::string name = pick.second;
    SCOPED_TRACE(archive + " " + name);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const CorpusEntry& e) {
      return e.archive == archive && e.name == name;
    });
    ASSERT_NE(entry, entries.end());
    ASSERT_EQ(entry->method, 8);
    const Bytes data = EntryData(*entry);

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
