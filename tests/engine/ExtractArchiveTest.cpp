#include <gtest/gtest.h>

#include <map>
#include <set>

#include "archive/UnZipLib.h"
#include "testkit/ZipBuilder.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

ZipBuilder ThreeEntries(bool secondBad, bool thirdBad) {
  ZipEntrySpec second = StoredEntry("dir/second.txt", ToBytes("second"));
  if (secondBad) second.Crc ^= 1;
  ZipEntrySpec third = StoredEntry("third.txt", ToBytes("third"));
  if (thirdBad) third.Method = 10;  // PKWARE DCL imploding: not supported
  return ZipBuilder().Add(StoredEntry("first.txt", ToBytes("first"))).Add(second).Add(third);
}

TEST(ExtractArchive, LogsEveryEntryAndSucceedsOnlyWhenAllDo) {
  struct Case {
    const char* What;
    bool SecondBad, ThirdBad;
    ResultCode Expected;
  };
  const Case cases[] = {
      {"all good", false, false, ResultOk},
      {"middle entry fails", true, false, ResultCrcError},
      {"last entry fails", false, true, ResultNotSupported},
      {"two fail: the last failure counts", true, true, ResultNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    WriteFileBytes(dir / "a.zip", ThreeEntries(c.SecondBad, c.ThirdBad).Build());
    MemoryLineList log;
    EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log), c.Expected);
    EXPECT_EQ(log.Lines,
              (std::vector<std::string>{"   Entpacke first.txt", "   Entpacke dir/second.txt",
                                        "   Entpacke third.txt"}));
    EXPECT_EQ(ReadFileBytes(dir / "out/first.txt"), ToBytes("first"));
    EXPECT_EQ(fs::exists(dir / "out/dir/second.txt"), !c.SecondBad);
    EXPECT_EQ(fs::exists(dir / "out/third.txt"), !c.ThirdBad);
  }
}

TEST(ExtractArchive, NamesAreLoggedEscapedAndWrittenAsStored) {
  TempDir dir;
  WriteFileBytes(dir / "a.zip",
                 ZipBuilder().Add(StoredEntry("x\rEntpacken beendet", ToBytes("1"))).Build());
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log), ResultOk);
  EXPECT_EQ(log.Lines, std::vector<std::string>{"   Entpacke x\\x0dEntpacken beendet"});
  EXPECT_EQ(ReadFileBytes(dir / "out/x\rEntpacken beendet"), ToBytes("1"));
}

TEST(ExtractArchive, TargetWithAndWithoutTrailingSeparatorGivesTheSameFiles) {
  TempDir dir;
  WriteFileBytes(dir / "a.zip",
                 ThreeEntries(false, false).Add(StoredEntry("empty/dir/", {})).Build());
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "plain", log), ResultOk);
  EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "slash/", log), ResultOk);
  EXPECT_EQ(TreeOf(dir.Path() / "plain"), TreeOf(dir.Path() / "slash"));
  EXPECT_EQ(TreeOf(dir.Path() / "plain"),
            (std::set<std::string>{"first.txt", "dir/", "dir/second.txt", "third.txt", "empty/",
                                   "empty/dir/"}));
}

TEST(ExtractArchive, RelativeTargetIsResolvedAgainstTheCurrentDirectory) {
  TempDir dir;
  WriteFileBytes(dir / "a.zip", ThreeEntries(false, false).Build());
  const fs::path saved = fs::current_path();
  fs::current_path(dir.Path());
  MemoryLineList log;
  const ResultCode result = ExtractArchive("a.zip", "rel/deeper", log);
  EXPECT_EQ(fs::current_path(), dir.Path());  // never changed by the extraction
  fs::current_path(saved);
  EXPECT_EQ(result, ResultOk);
  EXPECT_EQ(ReadFileBytes(dir / "rel/deeper/dir/second.txt"), ToBytes("second"));
}

TEST(ExtractArchive, DeepTargetIsMadeFirstEvenForAFileThatIsNoArchive) {
  TempDir dir;
  WriteFileBytes(dir / "plain.zip", ToBytes("this is no archive"));
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "plain.zip", dir / "x/y/z", log), ResultFormatError);
  EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
  EXPECT_TRUE(log.Lines.empty());
}

TEST(ExtractArchive, ArchiveWithoutEntriesFails) {
  TempDir dir;
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "missing.zip", dir / "out", log), ResultFormatError);
  // An entry's local record and an empty directory: only the end record.
  ZipEntrySpec unlisted = StoredEntry("a-long-enough-name.txt", ToBytes("data"));
  unlisted.LocalOnly = true;
  WriteFileBytes(dir / "empty.zip", ZipBuilder().Add(unlisted).Build());
  EXPECT_EQ(ExtractArchive(dir / "empty.zip", dir / "out", log), ResultFormatError);
  EXPECT_TRUE(log.Lines.empty());
}

TEST(ExtractArchive, BadRecordAfterTwoGoodOnesFailsTheArchiveAfterExtractingThem) {
  TempDir dir;
  WriteFileBytes(dir / "a.zip", ZipBuilder()
                                    .Add(StoredEntry("one.txt", ToBytes("1")))
                                    .Add(StoredEntry("two.txt", ToBytes("2")))
                                    .DirectoryTail(ToBytes("not a central record at all"))
                                    .Build());
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log), ResultFormatError);
  EXPECT_EQ(log.Lines.size(), 2u);
  EXPECT_EQ(ReadFileBytes(dir / "out/one.txt"), ToBytes("1"));
  EXPECT_EQ(ReadFileBytes(dir / "out/two.txt"), ToBytes("2"));
}

TEST(ExtractArchive, NamesThatWouldLeaveTheTargetWriteNothingOutsideIt) {
  TempDir dir;
  fs::create_directory(dir / "inside");
  ZipEntrySpec backslash = StoredEntry("..\\x", ToBytes("escaped"));  // '\' is a separator too
  WriteFileBytes(dir / "inside/a.zip", ZipBuilder()
                                           .Add(StoredEntry("../x", ToBytes("escaped")))
                                           .Add(StoredEntry("a/../../x", ToBytes("escaped")))
                                           .Add(backslash)
                                           .Add(StoredEntry("/abs/x", ToBytes("absolute")))
                                           .Add(StoredEntry("c:colon", ToBytes("colon")))
                                           .Add(StoredEntry("..data", ToBytes("dots")))
                                           .Build());
  const std::set<std::string> before = TreeOf(dir.Path());
  MemoryLineList log;
  // The refused entries fail the archive; the others are extracted inside the target.
  EXPECT_EQ(ExtractArchive(dir / "inside/a.zip", dir / "inside/target", log), ResultFormatError);
  std::set<std::string> after = TreeOf(dir.Path());
  std::set<std::string> added;
  for (const std::string& p : after) {
    if (!before.count(p)) added.insert(p);
  }
  EXPECT_EQ(added,
            (std::set<std::string>{"inside/target/", "inside/target/abs/", "inside/target/abs/x",
                                   "inside/target/c:colon", "inside/target/..data"}));
  EXPECT_EQ(log.Lines.size(), 6u);
}

TEST(ExtractArchive, RefusedNameFailsTheArchiveWhenItIsTheLastFailure) {
  TempDir dir;
  WriteFileBytes(dir / "a.zip", ZipBuilder()
                                    .Add(StoredEntry("ok.txt", ToBytes("ok")))
                                    .Add(StoredEntry("../evil.txt", ToBytes("no")))
                                    .Build());
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log), ResultFormatError);
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
}

// Stored entries of archives made by other tools, compared with their sources' digests.
TEST(ExtractArchive, StoredToolArchivesExtractByteForByte) {
  for (const char* archive : {"infozip-stored.zip", "python-stored.zip", "bsdtar-stored.zip",
                              "infozip-pipe-stored.zip", "python-stream-stored.zip"}) {
    SCOPED_TRACE(archive);
    TempDir dir;
    MemoryLineList log;
    EXPECT_EQ(ExtractArchive(ToolArchive(archive), dir / "out", log), ResultOk);
    const auto expected = ToolArchiveContent(archive);
    ASSERT_FALSE(expected.empty());
    for (const auto& [name, file] : expected) {
      EXPECT_EQ(Sha256Hex(ReadFileBytes(dir / ("out/" + name))), file.Sha256) << name;
    }
  }
}

}  // namespace
