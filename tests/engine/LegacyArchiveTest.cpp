// Real archives of the legacy methods, made by other tools (tests/data/legacy): each one is
// extracted whole through ExtractArchive and every entry is compared with the SHA-256 that the
// manifest gives for it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/UnZipLib.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipBuilder.h"

using namespace archive;

namespace {

const std::string LegacyData = std::string(KAV_TEST_DATA) + "/legacy";

// Methods of the archives in the manifest: every one of them is decoded.
const std::set<int> DecodedMethods = {0, 1, 2, 3, 4, 5, 6};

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

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t'))
    fields.push_back(field);
  return fields;
}

// The manifest's rows grouped by archive, keeping only the archives all of whose entries use a
// method that can be decoded.
std::vector<LegacyArchive> LoadManifest() {
  std::ifstream in(LegacyData + "/MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // file, source, entry, method, flags, compressed_size, ...
  std::map<std::string, LegacyArchive> byFile;
  std::set<std::string> waiting;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() < 9) continue;
    const int method = std::stoi(f[3]);
    if (!DecodedMethods.count(method)) waiting.insert(f[0]);
    LegacyArchive& archive = byFile[f[0]];
    archive.File = f[0];
    archive.Entries.push_back({f[2], method, std::stoull(f[6]), f[8]});
  }
  std::vector<LegacyArchive> archives;
  for (auto& [file, archive] : byFile) {
    if (!waiting.count(file)) archives.push_back(archive);
  }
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
  EXPECT_EQ(ExtractArchive(LegacyData + "/" + archive.File, target.Path().string(), log), ResultOk);
  for (const ManifestEntry& entry : archive.Entries) {
    SCOPED_TRACE(entry.Name + ", method " + std::to_string(entry.Method));
    const std::string path = target / entry.Name;
    ASSERT_TRUE(std::filesystem::exists(path));
    const Bytes content = ReadFileBytes(path);
    EXPECT_EQ(content.size(), entry.UncompressedSize);
    EXPECT_EQ(Sha256Hex(content), entry.Sha256);
  }
}

std::string TestName(const testing::TestParamInfo<LegacyArchive>& info) {
  std::string name = info.param.File;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Manifest, LegacyArchiveTest, testing::ValuesIn(LoadManifest()), TestName);

// The manifest must be there and hold every decodable method, so that a lost file cannot turn
// the suite above into no test at all.
TEST(LegacyArchiveManifest, CoversEveryDecodedMethod) {
  std::set<int> methods;
  for (const LegacyArchive& archive : LoadManifest()) {
    for (const ManifestEntry& entry : archive.Entries)
      methods.insert(entry.Method);
  }
  EXPECT_EQ(methods, DecodedMethods);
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
    testing::Values(DescriptorCase{"shrunk, sizes given", 1, ShrunkAbc(), false, ResultOk},
                    DescriptorCase{"reduced, sizes given", 2, ReducedAbc(), false, ResultOk},
                    DescriptorCase{"imploded, sizes given", 6, ImplodedAbc(), false, ResultOk},
                    DescriptorCase{"shrunk, sizes deferred", 1, ShrunkAbc(), true, ResultOk},
                    DescriptorCase{"reduced, sizes deferred", 5, ReducedAbc(), true, ResultOk},
                    DescriptorCase{"imploded, sizes deferred", 6, ImplodedAbc(), true, ResultOk}),
    [](const testing::TestParamInfo<DescriptorCase>& info) {
      std::string name;
      bool upper = true;
      for (const char* p = info.param.Description; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (std::isalnum(c)) name += static_cast<char>(upper ? std::toupper(c) : c);
        upper = !std::isalnum(c);
      }
      return name;
    });

}  // namespace
