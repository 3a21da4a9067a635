// The corpus of tests/data/last-byte: deflated, imploded, reduced and shrunk entries whose streams
// end in the last byte of their data, the next local header or the central directory right
// behind, with compressed sizes around the multiples of the 2048-byte input block and at the
// smallest a method allows, and the last bit in each position of the last byte. Every entry must
// come out as expected.tsv records it: as the engine as of commit 9201592 extracted it. Each
// archive is extracted whole, and each entry's stream is decoded on its own, through the
// read-ahead with the fast loops and block by block without them, with the rest of the archive
// behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/UnZipLib.h"
#include "testkit/ZipReader.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

// A row of expected.tsv.
struct ExpectedEntry {
  std::string Name;
  std::uint16_t Method;
  std::uint16_t Flags;
  std::uint64_t CompressedSize;
  int LastBit;  // position of the stream's last bit in its last byte; -1: no stream bits
  bool Written;
  std::string Sha256;  // of what was written; "-" when nothing was
};

struct LastByteArchive {
  std::string File;  // relative to tests/data/last-byte
  std::vector<ExpectedEntry> Entries;
};

// The manifest's rows grouped by archive. Read while the tests are registered: a manifest that
// cannot be read registers no archive, which the manifest's own test reports.
std::vector<LastByteArchive> LoadManifest() {
  std::vector<std::vector<std::string>> rows;
  try {
    rows = ReadTsv(LastByteFile("expected.tsv"));
  } catch (const std::exception&) {
    return {};
  }
  std::map<std::string, LastByteArchive> byFile;
  // Row 0: archive, entry, method, flags, compressed_size, last_bit, written, sha256, verified_by.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& f = rows[i];
    if (f.size() < 8) continue;
    LastByteArchive& archive = byFile[f[0]];
    archive.File = f[0];
    archive.Entries.push_back({f[1], static_cast<std::uint16_t>(std::stoi(f[2])),
                               static_cast<std::uint16_t>(std::stoi(f[3])), std::stoull(f[4]),
                               f[5] == "-" ? -1 : std::stoi(f[5]), f[6] == "yes", f[7]});
  }
  std::vector<LastByteArchive> archives;
  for (auto& [file, archive] : byFile)
    archives.push_back(archive);
  return archives;
}

void PrintTo(const LastByteArchive& archive, std::ostream* out) {
  *out << archive.File;
}

std::string Describe(const ExpectedEntry& entry) {
  return entry.Name + ": method " + std::to_string(entry.Method) + ", flags " +
         std::to_string(entry.Flags) + ", " + std::to_string(entry.CompressedSize) +
         " bytes, last bit " + std::to_string(entry.LastBit);
}

class LastByteStreamTest : public testing::TestWithParam<LastByteArchive> {};

// The whole archive through ExtractArchive: every file the manifest has, with its digest, and no
// other file (none for the entries it records as failed, no temporary file left behind).
TEST_P(LastByteStreamTest, ExtractsAsTheManifestRecords) {
  const LastByteArchive& archive = GetParam();
  SCOPED_TRACE(archive.File);
  TempDir target;
  MemoryLineList log;
  const ResultCode result = ExtractArchive(LastByteFile(archive.File), target.Path().string(), log);

  std::set<std::string> expectedFiles;
  bool allWritten = true;
  for (const ExpectedEntry& entry : archive.Entries) {
    SCOPED_TRACE(Describe(entry));
    const std::string path = target / entry.Name;
    if (!entry.Written) {
      allWritten = false;
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    expectedFiles.insert(entry.Name);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(Sha256Hex(ReadFileBytes(path)), entry.Sha256);
  }
  EXPECT_EQ(TreeOf(target.Path()), expectedFiles);
  if (allWritten) {
    EXPECT_EQ(result, ResultOk);
  } else {
    EXPECT_NE(result, ResultOk);
  }
}

// Each entry's stream on its own through the decoder of its method, with the rest of the archive
// behind it (the next local header or the central directory first), in both input modes: what it
// writes and its CRC-32 where the manifest has a file, no complete output where it has none.
// Where the stream decodes, the bit input stands just behind its last bit.
TEST_P(LastByteStreamTest, EachStreamDecodesAsTheManifestRecords) {
  const LastByteArchive& archive = GetParam();
  SCOPED_TRACE(archive.File);
  const std::string path = LastByteFile(archive.File);
  const Bytes file = ReadFileBytes(path);
  const std::vector<ZipEntry> entries = ReadZipEntries(path);
  ASSERT_EQ(entries.size(), archive.Entries.size());

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& zip = entries[i];
    const ExpectedEntry& entry = archive.Entries[i];
    SCOPED_TRACE(Describe(entry));
    ASSERT_EQ(zip.Name, entry.Name);
    ASSERT_EQ(zip.Method, entry.Method);
    ASSERT_EQ(zip.Flags, entry.Flags);
    ASSERT_EQ(zip.CompressedSize, entry.CompressedSize);

    DecoderInput input;
    input.Data = zip.Data;
    input.Trailing.assign(
        file.begin() + static_cast<std::ptrdiff_t>(zip.DataOffset + zip.CompressedSize),
        file.end());
    input.UncompressedSize = static_cast<std::int32_t>(zip.UncompressedSize);
    input.EntryFlags = zip.Flags;
    for (const bool readAhead : {true, false}) {
      SCOPED_TRACE(readAhead ? "through the read-ahead" : "block by block");
      input.ReadAhead = readAhead;
      const DecoderOutcome outcome = RunDecoder(input, zip.Method);
      if (!entry.Written) {
        EXPECT_FALSE(outcome.Result == ResultOk && outcome.Crc == zip.Crc &&
                     outcome.Output.size() == zip.UncompressedSize);
        continue;
      }
      EXPECT_EQ(outcome.Result, ResultOk);
      EXPECT_EQ(outcome.Crc, zip.Crc);
      EXPECT_EQ(outcome.Output.size(), zip.UncompressedSize);
      EXPECT_EQ(Sha256Hex(outcome.Output), entry.Sha256);
      if (entry.LastBit >= 0) {
        EXPECT_EQ(ConsumedBits(*outcome.State),
                  static_cast<std::int64_t>(entry.CompressedSize - 1) * 8 + entry.LastBit + 1);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, LastByteStreamTest, testing::ValuesIn(LoadManifest()),
                         [](const testing::TestParamInfo<LastByteArchive>& info) {
                           return IdentifierName(info.param.File);
                         });

// The manifest must be there and hold every method of the corpus, each implode variant and every
// position of the last bit, so that a lost file cannot turn the suite above into no test at all.
TEST(LastByteManifest, CoversEveryMethodVariantAndLastBit) {
  std::set<std::pair<int, int>> variants;
  std::map<int, std::set<int>> lastBits;
  for (const LastByteArchive& archive : LoadManifest()) {
    for (const ExpectedEntry& entry : archive.Entries) {
      variants.insert({entry.Method, entry.Flags});
      if (entry.LastBit >= 0) lastBits[entry.Method].insert(entry.LastBit);
    }
  }
  const std::set<std::pair<int, int>> expected = {
      {Method::Shrunk, 0},
      {Method::ReducedFactor1, 0},
      {Method::ReducedFactor1 + 1, 0},
      {Method::ReducedFactor1 + 2, 0},
      {Method::ReducedFactor4, 0},
      {Method::Imploded, 0},
      {Method::Imploded, FlagImplode8KDictionary},
      {Method::Imploded, FlagImplodeLiteralTree},
      {Method::Imploded, FlagImplodeLiteralTree | FlagImplode8KDictionary},
      {Method::Deflated, 0}};
  EXPECT_EQ(variants, expected);
  const std::set<int> everyBit = {0, 1, 2, 3, 4, 5, 6, 7};
  for (const auto& [method, bits] : lastBits) {
    SCOPED_TRACE("method " + std::to_string(method));
    EXPECT_EQ(bits, everyBit);
  }
}

// Entries whose data end a few bytes before a multiple of the input block, with a data descriptor
// behind them (with and without its signature, the sizes in the local header or left to the
// descriptor): the descriptor lies partly in the next block, which the input's size rule counts
// as beyond the entry. It is read where it lies, and every entry extracts with the CRC-32 it
// records. Made by the same encoders (deflate with fixed codes, implode with three trees); UnZip
// extracts them all.
TEST(LastByteDescriptors, DescriptorsAcrossABlockBoundaryAreRead) {
  const std::filesystem::path folder = LastByteFile("descriptors");
  int archives = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(item.path().filename().string());
    ++archives;
    const std::vector<ZipEntry> entries = ReadZipDirectory(item.path().string());
    ASSERT_EQ(entries.size(), 1u);
    TempDir target;
    MemoryLineList log;
    EXPECT_EQ(ExtractArchive(item.path().string(), target.Path().string(), log), ResultOk);
    const Bytes content = ReadFileBytes((target.Path() / entries[0].Name).string());
    EXPECT_EQ(content.size(), entries[0].UncompressedSize);
    EXPECT_EQ(Crc32Of(content), entries[0].Crc);
  }
  EXPECT_EQ(archives, 8);
}

}  // namespace
