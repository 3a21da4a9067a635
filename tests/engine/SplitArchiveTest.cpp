// Archives in several files, made at test time (tests/data/make_tool_archives.py): split sets of
// zip -s (name.z01, ..., name.zip) with and without data descriptors, deflated and stored, and
// archives cut into pieces (7-Zip's volumes, split -b: name.zip.001, ...). Whole sets extract byte
// for byte; with a part missing, exactly the entries whose bytes lie in it fail and leave no
// file; the last part of a split set alone gives the entries it holds whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archive/UnZipLib.h"
#include "archive/source/ArchiveParts.h"
#include "testkit/ZipBuilder.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

// One entry of a set as split.tsv records it.
struct SetEntry {
  std::string Name;
  std::string Sha256;
  std::uint64_t Size;
  std::size_t FirstPart;  // the parts (from 0) its local header, data and descriptor lie in
  std::size_t LastPart;
};

struct ToolSet {
  std::string Name;
  std::string Main;                // the file that stands for the set
  std::vector<std::string> Parts;  // its files in disk order
  std::vector<SetEntry> Entries;   // in the order of the central directory

  std::string Directory() const { return ToolDataFile("split/" + Name); }
};

// The sets as make_tool_archives.py makes them (the manifests are read at test time, once the
// tool data is there): split sets of zip -s, then archives cut into pieces.
const char* const SplitSetNames[] = {
    "infozip-64k",
    "infozip-100k-stored",
    "infozip-64k-descriptors",
    "infozip-64k-descriptors-stored",
    "infozip-64k-stdin",
};
const char* const CutSetNames[] = {"7zz-volumes-64k", "infozip-cut-64k", "7zz-cut-64k"};

ToolSet LoadSet(const std::string& name) {
  ToolSet set{name, "", {}, {}};
  for (const auto& row : ReadTsv(ToolDataFile("split-sets.tsv"))) {
    if (row[0] != name) continue;
    set.Main = row[1];
    set.Parts.assign(row.begin() + 2, row.end());
  }
  for (const auto& row : ReadTsv(ToolDataFile("split.tsv"))) {
    if (row[0] != name) continue;
    set.Entries.push_back(
        {row[1], row[2], std::stoull(row[3]), std::stoul(row[4]), std::stoul(row[5])});
  }
  return set;
}

// Copies the set's parts for which keep answers true into dir.
void CopyParts(const ToolSet& set, const fs::path& dir,
               const std::function<bool(std::size_t)>& keep) {
  for (std::size_t i = 0; i < set.Parts.size(); ++i) {
    if (keep(i)) fs::copy_file(fs::path(set.Directory()) / set.Parts[i], dir / set.Parts[i]);
  }
}

// The files below root, without the directories.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const std::string& path : TreeOf(root)) {
    if (!path.ends_with('/')) files.insert(path);
  }
  return files;
}

// Every entry that extracted is its content byte for byte, and those are all the files there
// are: a failed entry left none, and no temporary file stayed.
void ExpectExtracted(const ToolSet& set, const fs::path& out,
                     const std::function<bool(const SetEntry&)>& extracted) {
  std::set<std::string> expected;
  for (const SetEntry& entry : set.Entries) {
    if (!extracted(entry)) continue;
    SCOPED_TRACE(entry.Name);
    expected.insert(entry.Name);
    const Bytes got = ReadFileBytes((out / entry.Name).string());
    EXPECT_EQ(got.size(), entry.Size);
    EXPECT_EQ(Sha256Hex(got), entry.Sha256);
  }
  EXPECT_EQ(FilesBelow(out), expected);
}

// What the last failing entry fails with: an entry whose local header cannot be read is
// unreachable; one whose header is there and whose data runs into bytes that are not has run out
// of data.
ResultCode ExpectedFailure(const ToolSet& set, const std::function<bool(std::size_t)>& present) {
  ResultCode result = ResultOk;
  for (const SetEntry& entry : set.Entries) {
    if (!present(entry.FirstPart)) {
      result = ResultFormatError;
      continue;
    }
    for (std::size_t part = entry.FirstPart; part <= entry.LastPart; ++part) {
      if (!present(part)) {
        result = ResultReadError;
        break;
      }
    }
  }
  return result;
}

class SplitSet : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    Set = LoadSet(GetParam());
    ASSERT_GE(Set.Parts.size(), 3u) << "no such set in the tool data";
    ASSERT_FALSE(Set.Entries.empty());
  }
  ToolSet Set;
};

TEST_P(SplitSet, ExtractsEveryEntryByteForByte) {
  TempDir dir;
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(Set.Directory() + "/" + Set.Main, dir / "out", log), ResultOk);
  std::vector<std::string> expectedLog;
  for (const SetEntry& entry : Set.Entries)
    expectedLog.push_back(ExtractingEntryPrefix + entry.Name);
  EXPECT_EQ(log.Lines, expectedLog);
  ExpectExtracted(Set, dir.Path() / "out", [](const SetEntry&) { return true; });
}

TEST_P(SplitSet, ListsEveryEntryOnce) {
  MemoryLineList listing;
  EXPECT_EQ(ListArchive(Set.Directory() + "/" + Set.Main, listing, true), WalkEnd::EndSignature);
  std::vector<std::string> names;
  for (const SetEntry& entry : Set.Entries)
    names.push_back(entry.Name);
  EXPECT_EQ(listing.Lines, names);
}

// Each middle part missing in turn: the entries with bytes in it fail and leave no file, those
// before and behind it extract byte for byte.
TEST_P(SplitSet, MissingMiddlePartFailsOnlyTheEntriesInIt) {
  for (std::size_t missing = 1; missing + 1 < Set.Parts.size(); ++missing) {
    SCOPED_TRACE("without " + Set.Parts[missing]);
    const auto present = [missing](std::size_t part) { return part != missing; };
    TempDir dir;
    CopyParts(Set, dir.Path(), present);
    MemoryLineList log;
    EXPECT_EQ(ExtractArchive(dir / Set.Main, dir / "out", log), ExpectedFailure(Set, present));
    EXPECT_EQ(log.Lines.size(), Set.Entries.size());
    // The archive says which part is missing before its entries, and so does each entry that
    // fails, right after its line.
    std::vector<NotedReason> reasons;
    const FailureReason missingPart(FailureKind::MissingPart, 0, 0, Set.Parts[missing]);
    reasons.push_back({0, ReasonScope::Archive, missingPart});
    for (std::size_t i = 0; i < Set.Entries.size(); ++i) {
      if (missing >= Set.Entries[i].FirstPart && missing <= Set.Entries[i].LastPart)
        reasons.push_back({i + 1, ReasonScope::Entry, missingPart, Set.Entries[i].Name});
    }
    EXPECT_EQ(log.Reasons, reasons);
    ExpectExtracted(Set, dir.Path() / "out", [missing](const SetEntry& entry) {
      return missing < entry.FirstPart || missing > entry.LastPart;
    });
  }
}

class SplitSetLastPart : public SplitSet {};

// name.zip of a split set in a directory of its own: the entries that lie whole in it (behind the
// end of a large entry that began in the parts before) extract, the others fail.
TEST_P(SplitSetLastPart, AloneExtractsTheEntriesItHolds) {
  const std::size_t last = Set.Parts.size() - 1;
  const auto present = [last](std::size_t part) { return part == last; };
  TempDir dir;
  CopyParts(Set, dir.Path(), present);
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / Set.Main, dir / "out", log), ExpectedFailure(Set, present));
  EXPECT_EQ(log.Lines.size(), Set.Entries.size());
  ExpectExtracted(Set, dir.Path() / "out",
                  [last](const SetEntry& entry) { return entry.FirstPart == last; });
}

std::string SetTestName(const testing::TestParamInfo<const char*>& info) {
  return IdentifierName(info.param);
}
INSTANTIATE_TEST_SUITE_P(Split, SplitSet, testing::ValuesIn(SplitSetNames), SetTestName);
INSTANTIATE_TEST_SUITE_P(Cut, SplitSet, testing::ValuesIn(CutSetNames), SetTestName);
INSTANTIATE_TEST_SUITE_P(Split, SplitSetLastPart, testing::ValuesIn(SplitSetNames), SetTestName);

// A file whose ZIP64 end record says it is the last of billions of parts: the parts before it are
// named, a few of them and the last, and its entries, which lie on the first, fail at once.
TEST(LonePart, ClaimingBillionsOfPartsBeforeItNamesAFew) {
  TempDir dir;
  ZipBuilder builder;
  builder.Add(StoredEntry("a.txt", ToBytes("alpha"))).Add(StoredEntry("b.txt", ToBytes("beta")));
  Zip64EndSpec end;
  end.ThisDisk = 0xFFFFFFF0;
  WriteFileBytes(dir / "s.zip", builder.Zip64End(end).Build());
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "s.zip", dir / "out", log), ResultFormatError);
  const std::string named =
      "s.z01, s.z02, s.z03, s.z04, s.z05, s.z06, s.z07, \u2026, s.z4294967280";
  ASSERT_FALSE(log.Reasons.empty());
  EXPECT_EQ(log.Reasons.front(),
            (NotedReason{0, ReasonScope::Archive, {FailureKind::MissingPart, 0, 0, named}}));
  EXPECT_EQ(log.Lines, (std::vector<std::string>{ExtractingEntryPrefix + std::string("a.txt"),
                                                 ExtractingEntryPrefix + std::string("b.txt")}));
  EXPECT_EQ(TreeOf(dir.Path() / "out"), std::set<std::string>{});
}

TEST(ArchiveSetsOf, EachSetOnceByTheFileThatStandsForIt) {
  TempDir dir;
  for (const char* name : {"n.z01", "n.z02", "n.zip", "x.zip.001", "x.zip.002", "x.zip.003",
                           "plain.zip", "lone.z01"}) {
    WriteFileBytes(dir / name, ToBytes("x"));
  }
  struct Case {
    const char* What;
    std::vector<std::string> Paths;
    std::vector<std::string> Listed;
    std::vector<std::string> Expected;
  };
  const std::string n01 = dir / "n.z01", n02 = dir / "n.z02", nzip = dir / "n.zip";
  const std::string x1 = dir / "x.zip.001", x2 = dir / "x.zip.002", x3 = dir / "x.zip.003";
  const std::string plain = dir / "plain.zip", lone = dir / "lone.z01";
  const Case cases[] = {
      {"every part of a split set", {n01, n02, nzip}, {}, {nzip}},
      {"the zip first, then its parts", {nzip, n01, n02}, {}, {nzip}},
      {"a middle part alone", {n02}, {}, {nzip}},
      {"pieces out of order", {x2, x1}, {}, {x1}},
      {"later pieces only", {x3, x2}, {}, {x1}},
      {"a plain archive named twice", {plain, plain}, {}, {plain, plain}},
      {"a split set's zip named twice", {nzip, nzip}, {}, {nzip, nzip}},
      {"a part of a set that is listed", {n01, x2}, {nzip, x1}, {}},
      {"a listed set's zip named again", {nzip}, {nzip}, {nzip}},
      {"a part whose zip is not there", {lone}, {}, {lone}},
      {"sets among plain archives", {plain, n02, x3, plain}, {}, {plain, nzip, x1, plain}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ArchiveSetsOf(c.Paths, c.Listed), c.Expected);
  }
}

}  // namespace
