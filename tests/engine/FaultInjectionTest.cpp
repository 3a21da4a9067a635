// Fault injection through the platform layer's hook: sectors of the archive that cannot be read.
// A fault must end each entry it hits with a result code and leave no partial file behind; the
// entries it does not hit must come out whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "archive/UnZipLib.h"
#include "archive/unzip.h"
#include "platform/FaultHook.h"
#include "platform/MessagePump.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipBuilder.h"

namespace {

namespace fs = std::filesystem;

const std::string LegacyData = std::string(KAV_TEST_DATA) + "/legacy/";
const std::string ToolArchives = std::string(KAV_TOOL_DATA) + "/archives/";

// Installs a fault hook for one scope and removes it at the end, also when an assertion fails.
class FaultHookScope {
 public:
  explicit FaultHookScope(platform::FaultHook hook) { platform::SetFaultHook(std::move(hook)); }
  ~FaultHookScope() { platform::SetFaultHook({}); }
  FaultHookScope(const FaultHookScope&) = delete;
  FaultHookScope& operator=(const FaultHookScope&) = delete;
};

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

ZipEntrySpec Named(ZipEntrySpec entry, const std::string& name) {
  EXPECT_FALSE(entry.Name.empty()) << "fixture entry for " << name << " not found";
  entry.Name = name;
  return entry;
}

Bytes PseudoRandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes)
    b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Every method with entries before and after it: large ones, beyond the read-ahead or in several
// writes, and small ones whose output is written in one piece when the entry ends.
const std::vector<ZipEntrySpec>& MixedEntries() {
  static const std::vector<ZipEntrySpec> entries{
      StoredEntry("first.txt", ToBytes("the first entry\n")),
      StoredEntry("stored.bin", PseudoRandomBytes(300000, 1)),  // more than the read-ahead
      Named(EntryFromArchive(ToolArchives + "infozip-l6.zip", "text.txt"), "deflated.txt"),
      Named(EntryFromArchive(ToolArchives + "infozip-l6.zip", "small.txt"), "small-deflated.txt"),
      Named(EntryFromArchive(LegacyData + "adamhathcock_sharpcompress/Zip.shrink.zip", "TEST.EXE"),
            "shrunk.exe"),
      Named(EntryFromArchive(LegacyData + "adamhathcock_sharpcompress/Zip.reduce4.zip", "TEST.EXE"),
            "reduced.exe"),
      Named(EntryFromArchive(LegacyData + "apache_commons-compress/lorem-ipsum-implode.zip",
                             "LOREM.TXT"),
            "imploded.txt"),
      Named(EntryFromArchive(LegacyData + "made-hwzip-api/shrink-text100.txt.zip", "text100.txt"),
            "small-shrunk.txt"),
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
    ZipBuilder builder;
    for (const ZipEntrySpec& entry : MixedEntries())
      builder.Add(entry);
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
    return HeaderOffsets[entry] + 30 + static_cast<std::int64_t>(Name(entry).size());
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

}  // namespace
