// Fault injection through the platform layer's hook: a disk that fills up during an entry,
// sectors of the archive that cannot be read, an archive cut short or replaced between the
// listing and the extraction of its entries, and a target directory that cannot be made. A fault
// must end each entry it hits with a result code and leave no partial file behind; the entries it
// does not hit must come out whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "archive/UnZipLib.h"
#include "archive/unzip.h"
#include "platform/FaultHook.h"
#include "platform/MessagePump.h"
#include "testkit/FaultHookScope.h"
#include "testkit/ZipBuilder.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

// A disk with room for capacity bytes: writes go through until the room is used up, the write
// that reaches its end is cut short, and every write after that fails. Reads are not touched.
platform::FaultHook DiskWithRoomFor(std::int64_t capacity) {
  auto room = std::make_shared<std::int64_t>(capacity);
  return [room](platform::FileOperation operation, platform::FileHandle, std::int32_t count,
                std::int64_t) -> std::int32_t {
    if (operation != platform::FileOperation::Write) return count;
    if (*room == 0) return -1;
    const auto allowed = static_cast<std::int32_t>(std::min<std::int64_t>(count, *room));
    *room -= allowed;
    return allowed;
  };
}

// Sectors of the archive that cannot be read, from offset begin up to end. A read that starts in
// front of them either stops short where they begin, as a device hands out what it could read,
// or fails whole.
platform::FaultHook UnreadableSpan(std::int64_t begin, std::int64_t end, bool shortInFront) {
  return [=](platform::FileOperation operation, platform::FileHandle, std::int32_t count,
             std::int64_t offset) -> std::int32_t {
    if (operation != platform::FileOperation::Read || offset + count <= begin || offset >= end) {
      return count;
    }
    if (offset < begin && shortInFront) return static_cast<std::int32_t>(begin - offset);
    return -1;
  };
}

// The entry of that name in a fixture archive, under another name.
ZipEntrySpec Named(const std::string& archive, const std::string& entry, const std::string& name) {
  ZipEntrySpec spec = EntryFromArchive(archive, entry);
  spec.Name = name;
  return spec;
}

// Every method with entries before and after it: large ones, beyond the read-ahead or in several
// writes, and small ones whose output is written in one piece when the entry ends.
const std::vector<ZipEntrySpec>& MixedEntries() {
  static const std::vector<ZipEntrySpec> entries{
      StoredEntry("first.txt", ToBytes("the first entry\n")),
      StoredEntry("stored.bin", RandomBytes(300000, 1)),  // more than the read-ahead
      Named(ToolArchive("infozip-l6.zip"), "text.txt", "deflated.txt"),
      Named(ToolArchive("infozip-l6.zip"), "small.txt", "small-deflated.txt"),
      Named(LegacyFile("adamhathcock_sharpcompress/Zip.shrink.zip"), "TEST.EXE", "shrunk.exe"),
      Named(LegacyFile("adamhathcock_sharpcompress/Zip.reduce4.zip"), "TEST.EXE", "reduced.exe"),
      Named(LegacyFile("apache_commons-compress/lorem-ipsum-implode.zip"), "LOREM.TXT",
            "imploded.txt"),
      Named(LegacyFile("made-hwzip-api/shrink-text100.txt.zip"), "text100.txt", "small-shrunk.txt"),
      StoredEntry("last.txt", ToBytes("the last entry\n")),
  };
  return entries;
}

enum Mixed : std::size_t {
  First,
  Stored,
  Deflated,
  SmallDeflated,
  Shrunk,
  Reduced,
  Imploded,
  SmallShrunk,
  Last,
  MixedCount
};

class FaultInjection : public testing::Test {
 protected:
  void SetUp() override {
    const ZipBuilder builder = ZipBuilder().Add(MixedEntries());
    ASSERT_EQ(MixedEntries().size(), MixedCount);
    WriteFileBytes(ArchivePath, builder.Build());
    HeaderOffsets = builder.LocalHeaderOffsets();

    // What every entry extracts to when nothing goes wrong.
    MemoryLineList log;
    ASSERT_EQ(ExtractArchive(ArchivePath, Dir / "reference", log), ResultOk);
    for (const ZipEntrySpec& entry : MixedEntries())
      Reference.push_back(ReadFileBytes(Dir / ("reference/" + entry.Name)));
  }

  static const std::string& Name(std::size_t entry) { return MixedEntries()[entry].Name; }
  std::int64_t DataOffset(std::size_t entry) const {
    return HeaderOffsets[entry] + LocalHeader::Size + static_cast<std::int64_t>(Name(entry).size());
  }
  static std::int64_t DataSize(std::size_t entry) {
    return static_cast<std::int64_t>(MixedEntries()[entry].Data.size());
  }
  std::int64_t DataEnd(std::size_t entry) const { return DataOffset(entry) + DataSize(entry); }
  std::string Output(std::size_t entry) const { return Out + "/" + Name(entry); }

  // Every entry whose result is ResultOk is whole; every other one has left no file.
  void ExpectOutputs(const std::vector<ResultCode>& results) const {
    for (std::size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(Name(i));
      if (results[i] == ResultOk) {
        ASSERT_TRUE(fs::exists(Output(i)));
        EXPECT_EQ(ReadFileBytes(Output(i)), Reference[i]);
      } else {
        EXPECT_FALSE(fs::exists(Output(i)));
      }
    }
  }

  // Extracts each listed entry on its own, as the batch does.
  std::vector<ResultCode> ExtractListed(const MemoryLineList& listing) const {
    std::vector<ResultCode> results;
    for (const ListedEntry& entry : listing.Entries) {
      results.push_back(ExtractEntry(ArchivePath, Out + "/" + entry.Name, 0,
                                     static_cast<std::int32_t>(entry.LocalHeaderOffset),
                                     entry.PackedSize));
    }
    return results;
  }

  TempDir Dir;
  const std::string ArchivePath = Dir / "mixed.zip";
  const std::string Out = Dir / "out";
  std::vector<std::uint32_t> HeaderOffsets;
  std::vector<Bytes> Reference;
};

// The disk fills up while an entry is written: that entry fails with ResultWriteError and its
// part is removed; the entries before it stay whole, and every later one fails the same way.
// The small entries are written only when they end, from the write-behind buffer.
TEST_F(FaultInjection, FullDiskFailsTheEntryAndRemovesWhatItWrote) {
  struct Case {
    const char* What;
    std::size_t Entry;
    std::int64_t Written;  // bytes of the entry that still fit on the disk
  };
  const Case cases[] = {
      {"stored, in its second chunk", Stored, 40000},
      {"stored, before its first byte", Stored, 0},
      {"deflated, halfway", Deflated, 60000},
      {"deflated, small: one write at the end", SmallDeflated, 50},
      {"shrunk, halfway", Shrunk, 20000},
      {"reduced, near the end", Reduced, 45000},
      {"imploded, in its third window", Imploded, 70000},
      {"shrunk, small: one write at the end", SmallShrunk, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_LT(c.Written, static_cast<std::int64_t>(Reference[c.Entry].size()));
    std::int64_t capacity = c.Written;
    for (std::size_t i = 0; i < c.Entry; ++i)
      capacity += static_cast<std::int64_t>(Reference[i].size());

    MemoryLineList log;
    {
      FaultHookScope disk(DiskWithRoomFor(capacity));
      EXPECT_EQ(ExtractArchive(ArchivePath, Out, log), ResultWriteError);
    }
    EXPECT_EQ(log.Lines.size(), MixedCount);
    std::vector<ResultCode> expected(MixedCount, ResultWriteError);
    std::fill_n(expected.begin(), c.Entry, ResultOk);
    ExpectOutputs(expected);
    fs::remove_all(Out);
  }
}

// Part of an entry's data cannot be read: the stored copy and every decoder end that entry with
// ResultReadError (the unshrink decoder as well: it stops on the exhausted input), and its
// output is removed. The entries around it are extracted whole. The sectors go bad after the
// listing, which would otherwise miss the end record when they lie within its search window.
TEST_F(FaultInjection, UnreadableDataFailsTheEntryWithAReadError) {
  MemoryLineList listing;
  ASSERT_EQ(ListArchive(ArchivePath, listing, true), WalkEnd::EndSignature);
  struct Case {
    const char* What;
    std::size_t Entry;
    double At;          // where in the entry's data the unreadable span begins
    bool ShortInFront;  // a read that reaches the span stops short (or fails whole)
  };
  const Case cases[] = {
      {"stored, halfway, short read", Stored, 0.5, true},
      {"stored, halfway, failed read", Stored, 0.5, false},
      {"stored, from its first byte", Stored, 0.0, true},
      {"deflated, halfway, short read", Deflated, 0.5, true},
      {"deflated, halfway, failed read", Deflated, 0.5, false},
      {"deflated, small", SmallDeflated, 0.5, true},
      {"shrunk, halfway, short read", Shrunk, 0.5, true},
      {"shrunk, halfway, failed read", Shrunk, 0.5, false},
      {"shrunk, small", SmallShrunk, 0.5, true},
      {"reduced, halfway, short read", Reduced, 0.5, true},
      {"reduced, halfway, failed read", Reduced, 0.5, false},
      {"imploded, halfway, short read", Imploded, 0.5, true},
      {"imploded, near the end, failed read", Imploded, 0.9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::int64_t begin =
        DataOffset(c.Entry) +
        static_cast<std::int64_t>(c.At * static_cast<double>(DataSize(c.Entry)));
    std::vector<ResultCode> results;
    {
      FaultHookScope badSectors(UnreadableSpan(begin, DataEnd(c.Entry), c.ShortInFront));
      results = ExtractListed(listing);
    }
    std::vector<ResultCode> expected(MixedCount, ResultOk);
    expected[c.Entry] = ResultReadError;
    EXPECT_EQ(results, expected);
    ExpectOutputs(results);
    fs::remove_all(Out);
  }
}

// Sectors that go bad just behind an entry's data, in the next local header, do not fail that
// entry although its last input block reaches into them: the read of that block stops short in
// front of them and hands out the entry's last bytes, as one read at the block's place does. The
// next entry's header cannot be read.
TEST_F(FaultInjection, UnreadableSectorsJustBehindAnEntryLeaveItWhole) {
  MemoryLineList listing;
  ASSERT_EQ(ListArchive(ArchivePath, listing, true), WalkEnd::EndSignature);
  for (const std::size_t entry : {Deflated, Shrunk, Reduced, Imploded}) {
    SCOPED_TRACE(Name(entry));
    std::vector<ResultCode> results;
    {
      FaultHookScope badSectors(UnreadableSpan(DataEnd(entry), DataOffset(entry + 1), true));
      results = ExtractListed(listing);
    }
    std::vector<ResultCode> expected(MixedCount, ResultOk);
    expected[entry + 1] = ResultFormatError;
    EXPECT_EQ(results, expected);
    ExpectOutputs(results);
    fs::remove_all(Out);
  }
}

// The archive is cut short after its entries were listed: each entry whose data is still there
// comes out whole, the one whose data was cut fails with ResultReadError, and those whose local
// header is gone fail with ResultFormatError. Nothing partial stays behind.
TEST_F(FaultInjection, ArchiveCutShortAfterTheListing) {
  MemoryLineList listing;
  ASSERT_EQ(ListArchive(ArchivePath, listing, true), WalkEnd::EndSignature);
  ASSERT_EQ(listing.Entries.size(), MixedCount);
  const std::int64_t directory = DataEnd(Last);

  struct Case {
    const char* What;
    std::int64_t Cut;
  };
  const Case cases[] = {
      {"emptied", 0},
      {"in the stored entry, beyond the read-ahead", DataOffset(Stored) + 280000},
      {"in the deflated entry", DataOffset(Deflated) + DataSize(Deflated) / 2},
      {"in the shrunk entry", DataOffset(Shrunk) + DataSize(Shrunk) / 2},
      {"in the reduced entry", DataOffset(Reduced) + DataSize(Reduced) / 2},
      {"in the imploded entry", DataOffset(Imploded) + DataSize(Imploded) / 2},
      {"behind a local header, before its name", HeaderOffsets[Shrunk] + LocalHeader::Size},
      {"in the central directory: every entry is still there", directory + 10},
  };
  const Bytes whole = ReadFileBytes(ArchivePath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileBytes(ArchivePath, whole);
    fs::resize_file(ArchivePath, static_cast<std::uintmax_t>(c.Cut));

    std::vector<ResultCode> expected;
    for (std::size_t i = 0; i < MixedCount; ++i) {
      if (HeaderOffsets[i] + LocalHeader::Size > c.Cut) {
        expected.push_back(ResultFormatError);
      } else {
        expected.push_back(DataEnd(i) <= c.Cut ? ResultOk : ResultReadError);
      }
    }
    const std::vector<ResultCode> results = ExtractListed(listing);
    EXPECT_EQ(results, expected);
    ExpectOutputs(results);
    fs::remove_all(Out);
  }
}

// A different file takes the archive's place after the listing: the driver goes by the local
// headers it finds at the listed offsets. An offset that meets a local header of the new file
// extracts that entry under the listed name; every other one fails, and a removed archive fails
// every entry with ResultReadError.
TEST_F(FaultInjection, ArchiveReplacedAfterTheListing) {
  MemoryLineList listing;
  ASSERT_EQ(ListArchive(ArchivePath, listing, true), WalkEnd::EndSignature);
  const Bytes other(600000, 'Z');  // its data covers every listed offset but the first
  const std::string replacement = Dir / "replacement.zip";

  {
    SCOPED_TRACE("another archive renamed over it");
    WriteFileBytes(replacement, ZipBuilder().Add(StoredEntry("other.bin", other)).Build());
    fs::rename(replacement, ArchivePath);
    std::vector<ResultCode> expected(MixedCount, ResultFormatError);
    expected[First] = ResultOk;
    EXPECT_EQ(ExtractListed(listing), expected);
    EXPECT_EQ(ReadFileBytes(Output(First)), other);
    for (std::size_t i = First + 1; i < MixedCount; ++i)
      EXPECT_FALSE(fs::exists(Output(i))) << Name(i);
    fs::remove_all(Out);
  }
  {
    SCOPED_TRACE("random bytes renamed over it");
    WriteFileBytes(replacement, RandomBytes(700000, 2));
    fs::rename(replacement, ArchivePath);
    EXPECT_EQ(ExtractListed(listing), std::vector<ResultCode>(MixedCount, ResultFormatError));
    EXPECT_FALSE(fs::exists(Out));
  }
  {
    SCOPED_TRACE("removed");
    fs::remove(ArchivePath);
    EXPECT_EQ(ExtractListed(listing), std::vector<ResultCode>(MixedCount, ResultReadError));
    EXPECT_FALSE(fs::exists(Out));
  }
}

// Changes the archive from inside the message pump, as a user-interface event could while the
// batch runs: once, as soon as the batch has logged the trigger line (the line of the entry
// being extracted; the driver pumps once per entry after creating the output and before
// decoding).
struct ChangeDuringExtraction {
  const MemoryLineList& Log;
  std::string Trigger;
  std::function<void()> Change;
  bool Done = false;
};
ChangeDuringExtraction* PendingChange = nullptr;

bool ChangeFromThePump() {
  if (!PendingChange || PendingChange->Done || PendingChange->Log.Lines.empty() ||
      PendingChange->Log.Lines.back() != PendingChange->Trigger) {
    return false;
  }
  PendingChange->Done = true;
  PendingChange->Change();
  return true;
}

class PumpHookScope {
 public:
  explicit PumpHookScope(ChangeDuringExtraction& change) {
    PendingChange = &change;
    platform::SetMessagePumpHook(&ChangeFromThePump);
  }
  ~PumpHookScope() {
    platform::SetMessagePumpHook(nullptr);
    PendingChange = nullptr;
  }
  PumpHookScope(const PumpHookScope&) = delete;
  PumpHookScope& operator=(const PumpHookScope&) = delete;
};

// The entry being extracted keeps what the read-ahead took in before the change and reads the rest
// from the file as it is now: a stored entry larger than the read-ahead, and the deflated entry
// after it, of which the read-ahead holds only the start (taken in with the stored one), fail with
// ResultReadError at the cut; one read from an archive replaced meanwhile (the open file stays the
// old one) comes out whole. The entries after it meet the changed file.
TEST_F(FaultInjection, ArchiveChangedWhileItsEntriesAreExtracted) {
  const Bytes whole = ReadFileBytes(ArchivePath);
  auto cutTo = [this](std::int64_t size) {
    return [this, size] { fs::resize_file(ArchivePath, static_cast<std::uintmax_t>(size)); };
  };
  auto replace = [this] {
    const std::string replacement = Dir / "replacement.zip";
    WriteFileBytes(replacement,
                   ZipBuilder().Add(StoredEntry("other.bin", Bytes(600000, 'Z'))).Build());
    fs::rename(replacement, ArchivePath);
  };
  struct Case {
    const char* What;
    std::size_t Entry;
    std::function<void()> Change;
    ResultCode EntryResult;
  };
  const Case cases[] = {
      {"cut inside the large stored entry", Stored, cutTo(DataOffset(Stored) + 1000),
       ResultReadError},
      {"cut inside the deflated entry", Deflated, cutTo(DataOffset(Deflated) + 100),
       ResultReadError},
      {"replaced during the large stored entry", Stored, replace, ResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileBytes(ArchivePath, whole);
    MemoryLineList log;
    ChangeDuringExtraction change{log, "   Entpacke " + Name(c.Entry), c.Change};
    {
      PumpHookScope pump(change);
      // One entry after the other: the change comes while the entry it names is extracted.
      BatchOptions oneByOne;
      oneByOne.Workers = 1;
      EXPECT_EQ(ExtractArchive(ArchivePath, Out, log, {}, nullptr, oneByOne), ResultFormatError);
    }
    EXPECT_TRUE(change.Done);
    EXPECT_EQ(log.Lines.size(), MixedCount);
    std::vector<ResultCode> expected(MixedCount, ResultFormatError);
    std::fill_n(expected.begin(), c.Entry, ResultOk);
    expected[c.Entry] = c.EntryResult;
    ExpectOutputs(expected);
    fs::remove_all(Out);
  }
}

// A target whose path runs through a regular file cannot be made (permission bits would stop
// nothing for root): every file entry fails with ResultWriteError and the archive reports it.
// A directory entry reports success whether or not its directories could be made, so it does
// not hide the failures before it.
TEST_F(FaultInjection, TargetThatCannotBeMadeFailsEveryEntry) {
  const Bytes blockerContent = ToBytes("a file in the way");
  WriteFileBytes(Dir / "blocker", blockerContent);
  const std::set<std::string> before = TreeOf(Dir.Path());
  for (const std::string& target : {Dir / "blocker", Dir / "blocker/below/out"}) {
    SCOPED_TRACE(target);
    MemoryLineList log;
    EXPECT_EQ(ExtractArchive(ArchivePath, target, log), ResultWriteError);
    EXPECT_EQ(log.Lines.size(), MixedCount);

    MemoryLineList listing;
    ListArchive(ArchivePath, listing, true);
    for (const ListedEntry& entry : listing.Entries) {
      EXPECT_EQ(ExtractEntry(ArchivePath, target + "/" + entry.Name, 0,
                             static_cast<std::int32_t>(entry.LocalHeaderOffset), entry.PackedSize),
                ResultWriteError)
          << entry.Name;
    }

    const std::string withDirectory = Dir / "with-directory.zip";
    WriteFileBytes(withDirectory, ZipBuilder()
                                      .Add(StoredEntry("file.txt", ToBytes("content")))
                                      .Add(StoredEntry("sub/", {}))
                                      .Build());
    EXPECT_EQ(ExtractArchive(withDirectory, target, log), ResultWriteError);
    fs::remove(withDirectory);

    EXPECT_EQ(TreeOf(Dir.Path()), before);
    EXPECT_EQ(ReadFileBytes(Dir / "blocker"), blockerContent);
  }
}

}  // namespace
