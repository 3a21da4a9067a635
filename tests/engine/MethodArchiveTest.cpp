// Archives of the Deflate64, bzip2, LZMA, xz and zstd methods made by other tools: 7-Zip's and
// Python's, made at test time (tests/data/make_tool_archives.py), and the real Deflate64, xz and
// zstd archives of tests/data/methods. Every archive is extracted whole through ExtractArchive and
// every entry is compared with the digest of what it must extract to. PPMd, which 7-Zip writes as
// well, is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "archive/UnZipLib.h"
#include "archive/unzip.h"
#include "testkit/ZipReader.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

struct MethodArchive {
  const char* File;
  std::uint16_t Method;  // of the entries the tool compressed (it stores the others)
  bool Descriptors;      // written to a stream: sizes and CRC-32 in data descriptors
};

void PrintTo(const MethodArchive& archive, std::ostream* out) {
  *out << archive.File;
}

const MethodArchive ToolMethodArchives[] = {
    {"7zz-deflate64.zip", Method::Deflate64, false},
    {"7zz-deflate64-mx9.zip", Method::Deflate64, false},
    {"7zz-bzip2.zip", Method::Bzip2, false},
    {"python-bzip2.zip", Method::Bzip2, false},
    {"python-stream-bzip2.zip", Method::Bzip2, true},
    {"7zz-lzma.zip", Method::Lzma, false},        // with the end marker, flag bit 1
    {"7zz-lzma-noeos.zip", Method::Lzma, false},  // ending at the uncompressed size
    {"python-lzma.zip", Method::Lzma, false},
    {"python-lzma-edges.zip", Method::Lzma, false},  // ending next to an input block's end
    {"python-stream-lzma.zip", Method::Lzma, true},
    {"7zz-xz.zip", Method::Xz, false},
};

class ToolMethodArchive : public testing::TestWithParam<MethodArchive> {};

TEST_P(ToolMethodArchive, EveryEntryExtractsByteForByte) {
  const MethodArchive& archive = GetParam();
  const std::vector<ZipEntry> entries = ReadZipDirectory(ToolArchive(archive.File));
  const auto ofMethod = std::ranges::count(entries, archive.Method, &ZipEntry::Method);
  ASSERT_GE(ofMethod, 3) << "the tool compressed too few entries with the method";
  if (archive.Descriptors) {
    for (const ZipEntry& entry : entries)
      EXPECT_TRUE(entry.Local.Flags & FlagDataDescriptor) << entry.Name;
  }

  TempDir dir;
  MemoryLineList log;
  ASSERT_EQ(ExtractArchive(ToolArchive(archive.File), dir / "out", log), ResultOk);
  const auto expected = ToolArchiveContent(archive.File);
  ASSERT_EQ(expected.size(), entries.size());
  for (const auto& [name, content] : expected) {
    SCOPED_TRACE(name);
    const Bytes got = ReadFileBytes(dir / ("out/" + name));
    EXPECT_EQ(got.size(), content.Size);
    EXPECT_EQ(Sha256Hex(got), content.Sha256);
  }
}

INSTANTIATE_TEST_SUITE_P(ToolArchives, ToolMethodArchive, testing::ValuesIn(ToolMethodArchives),
                         [](const auto& info) { return IdentifierName(info.param.File); });

// The real archives of tests/data/methods, against their manifest: file, entry, method,
// compressed size, uncompressed size, CRC-32, SHA-256, verified by.
TEST(MethodFixtures, ExtractToTheirManifestContent) {
  const auto rows = ReadTsv(MethodFile("MANIFEST.tsv"));
  ASSERT_EQ(rows.size(), 4u);  // the heading and one row per archive
  std::set<int> methods;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row[0]);
    methods.insert(std::stoi(row[2]));
    TempDir dir;
    MemoryLineList log;
    ASSERT_EQ(ExtractArchive(MethodFile(row[0]), dir / "out", log), ResultOk);
    const Bytes got = ReadFileBytes(dir / ("out/" + row[1]));
    EXPECT_EQ(got.size(), std::stoull(row[4]));
    EXPECT_EQ(Sha256Hex(got), row[6]);
  }
  EXPECT_EQ(methods, (std::set<int>{Method::Deflate64, Method::Zstd, Method::Xz}));
}

// PPMd entries fail with ResultNotSupported before anything is made for them; the entries 7-Zip
// stored beside them come out, and the archive reports the failure.
TEST(MethodArchives, PpmdIsRefusedAndLeavesNoFile) {
  const std::string archive = ToolArchive("7zz-ppmd.zip");
  TempDir dir;
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(archive, dir / "out", log), ResultNotSupported);
  int refused = 0;
  for (const ZipEntry& entry : ReadZipDirectory(archive)) {
    SCOPED_TRACE(entry.Name);
    const bool ppmd = entry.Method == Method::Ppmd;
    refused += ppmd;
    EXPECT_EQ(fs::exists(dir / ("out/" + entry.Name)), !ppmd);
    if (ppmd) {
      EXPECT_EQ(ExtractEntry(archive, dir / "single/sub/f", 0,
                             static_cast<std::int64_t>(entry.LocalHeaderOffset)),
                ResultNotSupported);
      EXPECT_FALSE(fs::exists(dir / "single"));  // refused before the output's directories
    }
  }
  EXPECT_GE(refused, 3);
  EXPECT_FALSE(fs::exists(dir / "out/dir/sub/nested.txt"));
}

// The listing shows the entries of every method alike: name, time and size.
TEST(MethodArchives, ListingShowsTheirEntriesAsAnyOther) {
  for (const std::string& archive :
       {ToolArchive("7zz-bzip2.zip"), ToolArchive("python-lzma.zip"), ToolArchive("7zz-xz.zip"),
        ToolArchive("7zz-ppmd.zip"), MethodFile("zstd-found-me.zip"), MethodFile("xz-hello.zip")}) {
    SCOPED_TRACE(archive);
    MemoryLineList lines;
    ListArchive(archive, lines, false);
    std::vector<std::string> expected = {"INHALT VON ZIP-DATEI: " + archive};
    for (const ZipEntry& entry : ReadZipDirectory(archive))
      expected.push_back(FormatListingLine(entry.Name, entry.DosDateTime, entry.UncompressedSize));
    EXPECT_EQ(lines.Lines, expected);
  }
}

}  // namespace
