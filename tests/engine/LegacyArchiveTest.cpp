// Real archives of the legacy methods, made by other tools (tests/data/legacy): each one is
// extracted whole through ExtractArchive and every entry is compared with the SHA-256 that the
// manifest gives for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/UnZipLib.h"
#include "archive/unzip/decoders/MethodTable.h"
#include "testkit/ZipBuilder.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

// Methods of the archives in the manifest: every method the engine decodes whose data does not
// mark its end (stored, shrunk, reduced with each of the four factors, imploded).
std::set<int> DecodedMethods() {
  std::set<int> methods;
  for (const MethodRow& row : MethodRows()) {
    if (row.Decode && !row.MarksItsEnd) methods.insert(row.Number);
  }
  return methods;
}

struct ManifestEntry {
  std::string Name;
  int Method;
  std::uint64_t UncompressedSize;
  std::string Sha256;
};

struct LegacyArchive {
  std::string File;  // relative to tests/data/legacy
  std::vector<ManifestEntry> Entries;
};

// The manifest's rows grouped by archive. Read while the tests are registered: a manifest that
// cannot be read registers no archive, which the manifest's own test reports.
std::vector<LegacyArchive> LoadManifest() {
  std::vector<std::vector<std::string>> rows;
  try {
    rows = ReadTsv(LegacyFile("MANIFEST.tsv"));
  } catch (const std::exception&) {
    return {};
  }
  std::map<std::string, LegacyArchive> byFile;
  for (std::size_t i = 1; i < rows.size(); ++i) {  // row 0: file, source, entry, method, ...
    const std::vector<std::string>& f = rows[i];
    if (f.size() < 9) continue;
    LegacyArchive& archive = byFile[f[0]];
    archive.File = f[0];
    archive.Entries.push_back({f[2], std::stoi(f[3]), std::stoull(f[6]), f[8]});
  }
  std::vector<LegacyArchive> archives;
  for (auto& [file, archive] : byFile)
    archives.push_back(archive);
  return archives;
}

void PrintTo(const LegacyArchive& archive, std::ostream* out) {
  *out << archive.File;
}

class LegacyArchiveTest : public testing::TestWithParam<LegacyArchive> {};

TEST_P(LegacyArchiveTest, ExtractsEveryEntryToItsManifestContent) {
  const LegacyArchive& archive = GetParam();
  TempDir target;
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(LegacyFile(archive.File), target.Path().string(), log), ResultOk);
  for (const ManifestEntry& entry : archive.Entries) {
    SCOPED_TRACE(entry.Name + ", method " + std::to_string(entry.Method));
    const std::string path = target / entry.Name;
    ASSERT_TRUE(std::filesystem::exists(path));
    const Bytes content = ReadFileBytes(path);
    EXPECT_EQ(content.size(), entry.UncompressedSize);
    EXPECT_EQ(Sha256Hex(content), entry.Sha256);
  }
}

INSTANTIATE_TEST_SUITE_P(Manifest, LegacyArchiveTest, testing::ValuesIn(LoadManifest()),
                         [](const testing::TestParamInfo<LegacyArchive>& info) {
                           return IdentifierName(info.param.File);
                         });

// The manifest must be there and hold every decodable method, so that a lost file cannot turn
// the suite above into no test at all.
TEST(LegacyArchiveManifest, CoversEveryDecodedMethod) {
  std::set<int> methods;
  for (const LegacyArchive& archive : LoadManifest()) {
    for (const ManifestEntry& entry : archive.Entries)
      methods.insert(entry.Method);
  }
  EXPECT_EQ(methods, DecodedMethods());
}

// "abc" shrunk: three 9-bit literal codes.
Bytes ShrunkAbc() {
  return BitWriter().Bits('a', 9).Bits('b', 9).Bits('c', 9).Finish();
}

// "abc" reduced: 256 empty follower sets (6 zero bits each), then three 8-bit symbols.
Bytes ReducedAbc() {
  Bytes data(256 * 6 / 8, 0);
  for (char c : std::string("abc"))
    data.push_back(static_cast<std::uint8_t>(c));
  return data;
}

// "abc" imploded with two trees: packed length and distance tables of 64 codes of 6 bits, then
// three literals of a flag bit 1 and 8 plain bits.
Bytes ImplodedAbc() {
  Bytes data = {3, 0xF5, 0xF5, 0xF5, 0xF5, 3, 0xF5, 0xF5, 0xF5, 0xF5};
  const Bytes items =
      BitWriter().Bits(1, 1).Bits('a', 8).Bits(1, 1).Bits('b', 8).Bits(1, 1).Bits('c', 8).Finish();
  data.insert(data.end(), items.begin(), items.end());
  return data;
}

struct DescriptorCase {
  const char* Description;
  std::uint16_t Method;
  Bytes Data;
  bool SizesDeferred;  // the local header's sizes and CRC are 0
  ResultCode Result;
};

void PrintTo(const DescriptorCase& c, std::ostream* out) {
  *out << c.Description;
}

class LegacyDescriptorTest : public testing::TestWithParam<DescriptorCase> {};

// Entries with a data descriptor. With their sizes in the local header the decoders leave the
// input just behind the data, where the descriptor's CRC is read. With the sizes left to the
// descriptor, they take the sizes the central directory records: their data does not mark its
// own end.
TEST_P(LegacyDescriptorTest, ExtractsOrFailsAsTheSizesAllow) {
  const DescriptorCase& c = GetParam();
  const Bytes content = ToBytes("abc");
  ZipEntrySpec entry;
  entry.Name = "abc.txt";
  entry.Data = c.Data;
  entry.UncompressedSize = 3;
  entry.Crc = Crc32Of(content);
  entry.Method = c.Method;
  entry.Flags = FlagDataDescriptor;
  entry.Trailer = Descriptor::WithSignature;
  if (c.SizesDeferred) {
    entry.LocalCompressedSize = 0;
    entry.LocalUncompressedSize = 0;
    entry.LocalCrc = 0;
  }
  TempDir dir;
  WriteFileBytes(dir / "archive.zip", ZipBuilder().Add(entry).Build());
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "archive.zip", dir / "out", log), c.Result);
  const std::string output = dir / "out/abc.txt";
  if (c.Result == ResultOk) {
    EXPECT_EQ(ReadFileBytes(output), content);
  } else {
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LegacyDescriptorTest,
    testing::Values(
        DescriptorCase{"shrunk, sizes given", Method::Shrunk, ShrunkAbc(), false, ResultOk},
        DescriptorCase{"reduced, sizes given", Method::ReducedFactor1, ReducedAbc(), false,
                       ResultOk},
        DescriptorCase{"imploded, sizes given", Method::Imploded, ImplodedAbc(), false, ResultOk},
        DescriptorCase{"shrunk, sizes deferred", Method::Shrunk, ShrunkAbc(), true, ResultOk},
        DescriptorCase{"reduced, sizes deferred", Method::ReducedFactor4, ReducedAbc(), true,
                       ResultOk},
        DescriptorCase{"imploded, sizes deferred", Method::Imploded, ImplodedAbc(), true,
                       ResultOk}),
    [](const testing::TestParamInfo<DescriptorCase>& info) {
      return CamelCaseName(info.param.Description);
    });

}  // namespace
