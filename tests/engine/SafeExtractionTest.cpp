// Extraction into a directory that holds links, files of the same names and the archive itself,
// from archives built to reach outside the target or to extract one stretch of bytes many times.
// Nothing outside the target may be created, changed or deleted (a canary folder beside it is
// compared before and after), a failing entry leaves what stood under its name as it was, and
// overlapping entries write at most one entry's data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "archive/ByteOrder.h"
#include "archive/UnZipLib.h"
#include "archive/ZipRead.h"
#include "archive/unzip.h"
#include "testkit/ZipBuilder.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

// Every path below root with what it is: a link's target, a file's SHA-256 and inode, or "dir".
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = item.path().lexically_relative(root).string();
    struct stat info;
    ::lstat(item.path().c_str(), &info);
    if (item.is_symlink()) {
      tree[name] = "link " + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      tree[name] = "dir";
    } else {
      tree[name] = Sha256Hex(ReadFileBytes(item.path())) + " inode " + std::to_string(info.st_ino);
    }
  }
  return tree;
}

class SafeExtraction : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Canary / "place");
    WriteFileBytes(Canary / "file.txt", ToBytes("canary file"));
    WriteFileBytes(Canary / "linked.txt", ToBytes("reached by a hard link"));
    fs::create_directories(Target);
    CanaryBefore = Snapshot(Canary);
  }
  void TearDown() override { EXPECT_EQ(Snapshot(Canary), CanaryBefore) << "outside the target"; }

  ResultCode Extract(const ZipBuilder& builder, MemoryLineList* log = nullptr) {
    WriteFileBytes(ArchivePath, builder.Build());
    MemoryLineList ignored;
    return ExtractArchive(ArchivePath, Target.string(), log ? *log : ignored);
  }

  // Only the names given, and nothing left over from a temporary file.
  void ExpectTargetHolds(const std::set<std::string>& names) const {
    std::set<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(Target))
      found.insert(item.path().lexically_relative(Target).string());
    EXPECT_EQ(found, names);
  }

  TempDir Dir;
  const fs::path Canary = Dir.Path() / "canary";
  const fs::path Target = Dir.Path() / "target";
  const std::string ArchivePath = Dir / "a.zip";
  std::map<std::string, std::string> CanaryBefore;
};

// Links that stand in the target, to a folder, to a file and to nothing, and a hard link to a
// file outside: an entry of a link's name replaces the link itself when it succeeds and leaves
// it alone when it fails; an entry below a link to a folder is refused.
TEST_F(SafeExtraction, LinksInTheTargetAreNeverWrittenThrough) {
  struct Case {
    const char* What;
    std::string Name;
    bool BadCrc;
    ResultCode Expected;
  };
  const Case cases[] = {
      {"below a link to a folder", "link/x.txt", false, ResultWriteError},
      {"two levels below it", "link/deeper/x.txt", false, ResultWriteError},
      {"a link to a file, good entry", "flink", false, ResultOk},
      {"a link to a file, bad CRC", "flink", true, ResultCrcError},
      {"a dangling link, good entry", "dangling", false, ResultOk},
      {"a dangling link, bad CRC", "dangling", true, ResultCrcError},
      {"a hard link to a file outside, good entry", "hard", false, ResultOk},
      {"a hard link to a file outside, bad CRC", "hard", true, ResultCrcError},
      {"a folder of the link's name", "link/", false, ResultWriteError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::create_directory_symlink(Canary / "place", Target / "link");
    fs::create_symlink(Canary / "file.txt", Target / "flink");
    fs::create_symlink(Canary / "missing.txt", Target / "dangling");
    fs::create_hard_link(Canary / "linked.txt", Target / "hard");
    const std::map<std::string, std::string> before = Snapshot(Target);

    ZipEntrySpec entry = StoredEntry(c.Name, ToBytes("from the archive"));
    if (c.BadCrc) entry.Crc ^= 1;
    EXPECT_EQ(Extract(ZipBuilder().Add(entry)), c.Expected);

    std::map<std::string, std::string> after = Snapshot(Target);
    if (c.Expected == ResultOk) {
      EXPECT_EQ(ReadFileBytes((Target / c.Name).string()), ToBytes("from the archive"));
      EXPECT_FALSE(fs::is_symlink(Target / c.Name));
      after.erase(c.Name);
      std::map<std::string, std::string> rest = before;
      rest.erase(c.Name);
      EXPECT_EQ(after, rest);
    } else {
      EXPECT_EQ(after, before);
    }
    fs::remove_all(Target);
    fs::create_directory(Target);
  }
}

// The target as the user named it may itself be a link; below it no link is followed.
TEST_F(SafeExtraction, TheTargetItselfMayBeALink) {
  fs::create_directory(Dir.Path() / "real");
  fs::create_directory_symlink(Dir.Path() / "real", Dir.Path() / "via-link");
  WriteFileBytes(ArchivePath, ZipBuilder().Add(StoredEntry("sub/f.txt", ToBytes("f"))).Build());
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(ArchivePath, Dir / "via-link", log), ResultOk);
  EXPECT_EQ(ReadFileBytes(Dir / "real/sub/f.txt"), ToBytes("f"));
}

// A file of the entry's name stays as it was, contents and inode, when the entry fails for any
// reason; it is replaced whole when the entry succeeds.
TEST_F(SafeExtraction, AnExistingFileSurvivesItsFailingEntry) {
  auto entry = [](auto change) {
    ZipEntrySpec spec = StoredEntry("keep.txt", ToBytes("new content"));
    change(spec);
    return spec;
  };
  struct Case {
    const char* What;
    ZipEntrySpec Entry;
    ResultCode Expected;
  };
  const Case cases[] = {
      {"CRC mismatch", entry([](auto& e) { e.Crc ^= 1; }), ResultCrcError},
      {"unsupported method", entry([](auto& e) { e.Method = 7; }), ResultNotSupported},
      {"more output than declared", entry([](auto& e) { e.UncompressedSize = 3; }),
       ResultFormatError},
      {"succeeds", entry([](auto&) {}), ResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileBytes((Target / "keep.txt").string(), ToBytes("the user's file"));
    const std::map<std::string, std::string> before = Snapshot(Target);
    EXPECT_EQ(Extract(ZipBuilder().Add(c.Entry)), c.Expected);
    if (c.Expected == ResultOk) {
      EXPECT_EQ(ReadFileBytes((Target / "keep.txt").string()), ToBytes("new content"));
    } else {
      EXPECT_EQ(Snapshot(Target), before);
    }
    ExpectTargetHolds({"keep.txt"});
  }
}

// An entry named like its own archive, extracted into the archive's folder, or one whose name
// is a hard link to the archive: the archive is never replaced, the other entries extract.
TEST_F(SafeExtraction, TheArchiveBeingReadIsNeverReplaced) {
  const ZipBuilder builder = ZipBuilder()
                                 .Add(StoredEntry("a.zip", ToBytes("small")))
                                 .Add(StoredEntry("hard.zip", ToBytes("small")))
                                 .Add(StoredEntry("other.txt", ToBytes("other")));
  const Bytes archive = builder.Build();
  WriteFileBytes(ArchivePath, archive);
  fs::create_hard_link(ArchivePath, Dir.Path() / "hard.zip");
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(ArchivePath, Dir.Path().string(), log), ResultWriteError);
  EXPECT_EQ(ReadFileBytes(ArchivePath), archive);
  EXPECT_EQ(ReadFileBytes(Dir / "other.txt"), ToBytes("other"));
  EXPECT_EQ(log.Lines.size(), 3u);
}

// A chain of stored entries each of whose data runs on over every entry behind it, with sizes
// and CRC-32 made to match, as an overlapping bomb quotes its next local header: only the last
// entry, which quotes nothing, extracts.
TEST_F(SafeExtraction, EntriesThatQuoteTheNextHeaderAreRefused) {
  constexpr int Count = 600;
  ZipBuilder builder;
  for (int i = 0; i < Count; ++i)
    builder.Add(StoredEntry(std::to_string(i), Bytes(60, static_cast<std::uint8_t>(i))));
  Bytes archive = builder.Build();
  const std::vector<std::uint32_t> offsets = builder.LocalHeaderOffsets();
  const std::size_t directory =
      ReadU32(archive.data() + archive.size() - EndRecord::Size + EndRecord::DirectoryOffset);
  // From the last entry to the first, so that each quotes the headers as finally written.
  for (int i = Count - 1; i >= 0; --i) {
    const std::size_t header = offsets[static_cast<std::size_t>(i)];
    const std::size_t data = header + LocalHeader::Size + std::to_string(i).size();
    const std::span<const std::uint8_t> quoted(archive.data() + data, directory - data);
    auto put = [&](int at, std::uint32_t value) {
      for (int b = 0; b < 4; ++b)
        archive[header + static_cast<std::size_t>(at + b)] =
            static_cast<std::uint8_t>(value >> 8 * b);
    };
    put(LocalHeader::Crc, Crc32Of(quoted));
    put(LocalHeader::CompressedSize, static_cast<std::uint32_t>(quoted.size()));
    put(LocalHeader::UncompressedSize, static_cast<std::uint32_t>(quoted.size()));
  }
  ASSERT_LT(archive.size(), 100000u);
  WriteFileBytes(ArchivePath, archive);
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(ArchivePath, Target.string(), log), ResultFormatError);
  EXPECT_EQ(log.Lines.size(), static_cast<std::size_t>(Count));
  ExpectTargetHolds({std::to_string(Count - 1)});
  EXPECT_EQ(ReadFileBytes((Target / std::to_string(Count - 1)).string()),
            Bytes(60, static_cast<std::uint8_t>(Count - 1)));
}

// Data that would run into the central directory, and a record that points behind it, at a
// well-formed local entry hidden in the archive comment.
TEST_F(SafeExtraction, EntriesThatReachIntoOrBehindTheDirectoryAreRefused) {
  ZipEntrySpec intoDirectory = StoredEntry("into.txt", ToBytes("into"));
  intoDirectory.LocalCompressedSize = intoDirectory.LocalUncompressedSize = 40;
  EXPECT_EQ(Extract(ZipBuilder().Add(StoredEntry("good.txt", ToBytes("good"))).Add(intoDirectory)),
            ResultFormatError);
  ExpectTargetHolds({"good.txt"});

  const Bytes hidden = ZipBuilder().Add(StoredEntry("hidden.txt", ToBytes("hidden"))).Build();
  const Bytes hiddenRecord(hidden.begin(), hidden.begin() + LocalHeader::Size + 10 + 6);
  ZipEntrySpec behind = StoredEntry("hidden.txt", ToBytes("hidden"));
  behind.CentralOnly = true;
  behind.CentralHeaderOffset = 0;
  ZipBuilder builder = ZipBuilder()
                           .Add(StoredEntry("good.txt", ToBytes("good")))
                           .Add(behind)
                           .ArchiveComment(hiddenRecord);
  behind.CentralHeaderOffset =
      static_cast<std::uint32_t>(builder.Build().size() - hiddenRecord.size());
  builder = ZipBuilder()
                .Add(StoredEntry("good.txt", ToBytes("good")))
                .Add(behind)
                .ArchiveComment(hiddenRecord);
  fs::remove_all(Target);
  EXPECT_EQ(Extract(builder), ResultFormatError);
  ExpectTargetHolds({"good.txt"});
  // The driver on its own, without the directory's bounds, would take it.
  EXPECT_EQ(ExtractEntry(ArchivePath, Dir / "alone.txt", 0,
                         static_cast<std::int32_t>(*behind.CentralHeaderOffset)),
            ResultOk);
}

// Directories that cannot be made: a file stands where a level should be.
TEST_F(SafeExtraction, DirectoryEntriesThatCannotBeMadeFail) {
  WriteFileBytes((Target / "taken").string(), ToBytes("a file"));
  EXPECT_EQ(Extract(ZipBuilder().Add(StoredEntry("taken/", {}))), ResultWriteError);
  EXPECT_EQ(Extract(ZipBuilder().Add(StoredEntry("taken/below/", {}))), ResultWriteError);
  EXPECT_EQ(ReadFileBytes((Target / "taken").string()), ToBytes("a file"));
  EXPECT_EQ(Extract(ZipBuilder().Add(StoredEntry("made/below/", {}))), ResultOk);
  EXPECT_TRUE(fs::is_directory(Target / "made/below"));
}

// Only regular files are archives: a FIFO named like one is refused at once, not waited on.
TEST_F(SafeExtraction, AFifoIsNoArchive) {
  const std::string fifo = Dir / "pipe.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(IsZipArchive(fifo));
  ZipDirCursor cursor{};
  EXPECT_EQ(OpenZipDirectory(fifo, cursor), -1);
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(fifo, Target.string(), log), ResultFormatError);
  EXPECT_EQ(ExtractEntry(fifo, (Target / "x").string(), 0, 0), ResultReadError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ExpectTargetHolds({});
}

}  // namespace
