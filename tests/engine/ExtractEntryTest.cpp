#include "archive/unzip.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <set>

#include "archive/unzip/ExtractEntry.h"
#include "archive/unzip/decoders/MethodTable.h"
#include "platform/Clock.h"
#include "platform/MessagePump.h"
#include "testkit/ZipBuilder.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

class ExtractEntryTest : public testing::Test {
 protected:
  // Writes the archive and returns its path; the local header offsets are kept in Offsets.
  std::string Archive(const ZipBuilder& builder) {
    WriteFileBytes(Dir / "a.zip", builder.Build());
    Offsets = builder.LocalHeaderOffsets();
    return Dir / "a.zip";
  }
  ResultCode Extract(const ZipBuilder& builder, const std::string& output, int entry = 0,
                     std::uint32_t directorySize = 0) {
    const std::string archive = Archive(builder);
    return ExtractEntry(archive, output, 0, static_cast<std::int32_t>(Offsets[entry]),
                        directorySize);
  }

  TempDir Dir;
  std::vector<std::uint32_t> Offsets;
};

TEST_F(ExtractEntryTest, StoredEntryIsWrittenWithNestedDirectoriesMadeLevelByLevel) {
  const Bytes content = ToBytes("stored content\n");
  const std::string out = Dir / "out/a/b/c.txt";
  EXPECT_EQ(Extract(ZipBuilder().Add(StoredEntry("c.txt", content)), out), ResultOk);
  EXPECT_EQ(ReadFileBytes(out), content);
}

TEST_F(ExtractEntryTest, EmptyStoredEntryNeedsACrcOfZero) {
  EXPECT_EQ(Extract(ZipBuilder().Add(StoredEntry("e", {})), Dir / "e"), ResultOk);
  EXPECT_EQ(fs::file_size(Dir / "e"), 0u);
  ZipEntrySpec wrong = StoredEntry("e", {});
  wrong.Crc = 1;
  EXPECT_EQ(Extract(ZipBuilder().Add(wrong), Dir / "f"), ResultCrcError);
  EXPECT_FALSE(fs::exists(Dir / "f"));
}

TEST_F(ExtractEntryTest, DirectoryPathsMakeEveryLevelAndNoFile) {
  EXPECT_EQ(Extract(ZipBuilder().Add(StoredEntry("d/", {})), Dir / "x/y/d/"), ResultOk);
  EXPECT_TRUE(fs::is_directory(Dir / "x/y/d"));
  // The directory attribute turns a path into a directory path.
  EXPECT_EQ(ExtractEntry(Dir / "a.zip", Dir / "attr", 0x10, 0), ResultOk);
  EXPECT_TRUE(fs::is_directory(Dir / "attr"));
  // A level that cannot be made (a file is in the way) fails a directory entry too.
  WriteFileBytes(Dir / "file", ToBytes("x"));
  EXPECT_EQ(Extract(ZipBuilder().Add(StoredEntry("d/", {})), Dir / "file/d/"), ResultWriteError);
  EXPECT_EQ(ReadFileBytes(Dir / "file"), ToBytes("x"));
}

TEST_F(ExtractEntryTest, DoubledSeparatorsNameTheSameDirectories) {
  const Bytes content = ToBytes("abc");
  EXPECT_EQ(Extract(ZipBuilder().Add(StoredEntry("f", content)), Dir / "t//sub///f"), ResultOk);
  EXPECT_EQ(ReadFileBytes(Dir / "t/sub/f"), content);
}

TEST_F(ExtractEntryTest, DataDescriptorsWithAndWithoutSignature) {
  const Bytes content = ToBytes("descriptor follows the data");
  struct Case {
    const char* What;
    Descriptor Trailer;
    std::optional<std::uint32_t> LocalCrc, LocalSize;
  };
  const Case cases[] = {
      {"signature, real sizes, CRC only in the descriptor", Descriptor::WithSignature, 0, {}},
      {"no signature, real sizes", Descriptor::WithoutSignature, 0, {}},
      {"signature, sizes deferred", Descriptor::WithSignature, 0, 0},
      {"no signature, sizes deferred", Descriptor::WithoutSignature, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ZipEntrySpec entry = StoredEntry("d.txt", content);
    entry.Flags = FlagDataDescriptor;
    entry.Trailer = c.Trailer;
    entry.LocalCrc = c.LocalCrc;
    entry.LocalCompressedSize = c.LocalSize;
    entry.LocalUncompressedSize = c.LocalSize;
    const std::string out = Dir / "d.txt";
    EXPECT_EQ(Extract(ZipBuilder().Add(entry).Add(StoredEntry("next", ToBytes("n"))), out, 0,
                      static_cast<std::uint32_t>(content.size())),
              ResultOk);
    EXPECT_EQ(ReadFileBytes(out), content);
  }
}

TEST_F(ExtractEntryTest, DeferredSizesOfOtherMethodsBecomeTheMarker) {
  // A deflated entry whose data is one fixed block holding only the end-of-block code, with the
  // descriptor behind it: inflate finds the end itself, and the descriptor is read behind it.
  ZipEntrySpec entry;
  entry.Name = "empty.txt";
  entry.Method = Method::Deflated;
  entry.Data = {0x03, 0x00};
  entry.Flags = FlagDataDescriptor;
  entry.LocalCompressedSize = 0;
  entry.Trailer = Descriptor::WithSignature;
  EXPECT_EQ(Extract(ZipBuilder().Add(entry), Dir / "empty.txt"), ResultOk);
  EXPECT_EQ(std::filesystem::file_size(Dir / "empty.txt"), 0u);
}

TEST_F(ExtractEntryTest, LargestDeclaredSizeDoesNotOverflowTheInputRule) {
  ZipEntrySpec entry;
  entry.Name = "e";
  entry.Method = Method::Deflated;
  entry.Data = {0x03, 0x00};  // one fixed block holding only the end-of-block code
  entry.LocalCompressedSize = 0x7FFFFFFF;
  EXPECT_EQ(Extract(ZipBuilder().Add(entry), Dir / "e"), ResultOk);
}

TEST_F(ExtractEntryTest, FailuresReturnTheirCodesAndLeaveNothingBehind) {
  const Bytes content = ToBytes("payload");
  auto with = [&](auto change) {
    ZipEntrySpec entry = StoredEntry("f.txt", content);
    change(entry);
    return entry;
  };
  struct Case {
    const char* What;
    ZipEntrySpec Entry;
    std::int32_t Offset;  // -1: the entry's own
    ResultCode Expected;
  };
  const Case cases[] = {
      {"header offset past the end", with([](auto&) {}), 100000, ResultFormatError},
      {"negative header offset", with([](auto&) {}), static_cast<std::int32_t>(0x80000000u),
       ResultFormatError},
      {"header shorter than 30 bytes", with([](auto&) {}), -2, ResultFormatError},
      {"wrong signature", with([](auto&) {}), 1, ResultFormatError},
      {"method 7", with([](auto& e) { e.Method = 7; }), -1, ResultNotSupported},
      {"method 10", with([](auto& e) { e.Method = 10; }), -1, ResultNotSupported},
      {"method 32", with([](auto& e) { e.Method = 32; }), -1, ResultNotSupported},
      {"method 99 encrypted", with([](auto& e) {
         e.Method = 99;
         e.Flags = FlagEncrypted;
       }),
       -1, ResultNotSupported},
      {"method 98 (PPMd) encrypted", with([](auto& e) {
         e.Method = Method::Ppmd;
         e.Flags = FlagEncrypted;
       }),
       -1, ResultNotSupported},
      {"stored encrypted", with([](auto& e) { e.Flags = FlagEncrypted; }), -1, ResultEncrypted},
      {"xz encrypted", with([](auto& e) {
         e.Method = Method::Xz;
         e.Flags = FlagEncrypted;
       }),
       -1, ResultEncrypted},
      {"CRC mismatch", with([](auto& e) { e.Crc ^= 1; }), -1, ResultCrcError},
      {"data cut short", with([](auto& e) { e.LocalCompressedSize = 5000; }), -1, ResultReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string archive = Archive(ZipBuilder().Add(c.Entry));
    std::int32_t offset = c.Offset == -1 ? 0 : c.Offset;
    if (c.Offset == -2) offset = static_cast<std::int32_t>(fs::file_size(archive)) - 20;
    EXPECT_EQ(ExtractEntry(archive, Dir / "out/sub/f.txt", 0, offset), c.Expected);
    EXPECT_FALSE(fs::exists(Dir / "out/sub/f.txt"));
    // Directories are made only once the header has been accepted.
    const bool headerAccepted = c.Expected == ResultCrcError || c.Expected == ResultReadError;
    EXPECT_EQ(fs::exists(Dir / "out/sub"), headerAccepted);
    fs::remove_all(Dir / "out");
  }
}

// Every method the table gives a decoder reaches it through the dispatch, and every other number
// is refused there too; IsSupportedMethod and, below 32, SupportedMethods agree with the table.
TEST(MethodDispatch, AgreesWithTheMethodTable) {
  std::set<int> decoded;
  std::set<int> numbers;  // every row's, every one below 256 and a few above
  for (const MethodRow& row : MethodRows()) {
    EXPECT_EQ(FindMethod(row.Number), &row);
    if (row.Decode) decoded.insert(row.Number);
    numbers.insert(row.Number);
  }
  EXPECT_TRUE(decoded.count(Method::Stored) && decoded.count(Method::Deflated));
  for (int method = 0; method <= 0xFFFF; method = method < 255 ? method + 1 : method * 2 + 1)
    numbers.insert(method);
  for (const int method : numbers) {
    SCOPED_TRACE(method);
    const auto number = static_cast<std::uint16_t>(method);
    const bool supported = decoded.count(method) != 0;
    EXPECT_EQ(IsSupportedMethod(number), supported);
    if (method < 32) {
      EXPECT_EQ((SupportedMethods() >> method & 1) != 0, supported);
    }
    DecoderInput input;
    input.Data = Bytes(64, 0);
    const DecoderOutcome outcome = RunDecoder(input, number);
    EXPECT_EQ(outcome.Result == ResultNotSupported, !supported) << outcome.Result;
  }
}

TEST_F(ExtractEntryTest, EncryptedToolArchiveIsRefused) {
  const std::string archive = ToolArchive("infozip-encrypted.zip");
  EXPECT_EQ(ExtractEntry(archive, Dir / "small.txt", 0, 0), ResultEncrypted);
  EXPECT_FALSE(fs::exists(Dir / "small.txt"));
}

TEST_F(ExtractEntryTest, OutputThatCannotBeCreatedIsAWriteError) {
  const ZipBuilder builder = ZipBuilder().Add(StoredEntry("f", ToBytes("x")));
  fs::create_directory(Dir / "existing");
  EXPECT_EQ(Extract(builder, Dir / "existing"), ResultWriteError);  // a directory of that name
  EXPECT_TRUE(fs::is_directory(Dir / "existing"));
  WriteFileBytes(Dir / "plain", ToBytes("keep"));
  EXPECT_EQ(Extract(builder, Dir / "plain/below/f"), ResultWriteError);  // runs through a file
  EXPECT_EQ(ReadFileBytes(Dir / "plain"), ToBytes("keep"));
  // Longer than the path limit: refused before anything is made.
  const std::string tooLong = Dir / (std::string(200, 'd') + "/" + std::string(4000, 'f'));
  EXPECT_EQ(Extract(builder, tooLong), ResultWriteError);
  EXPECT_FALSE(fs::exists(Dir / std::string(200, 'd')));
}

TEST_F(ExtractEntryTest, FileTimeIsTheStampAsLocalTimeOfThatDate) {
  const TimeZoneScope berlin("CET-1CEST,M3.5.0,M10.5.0/3");  // Berlin's rules, no zone files
  struct Case {
    std::uint32_t Stamp;
    std::time_t Utc;
  };
  const Case cases[] = {
      {DosStamp(2024, 7, 1, 12, 0, 0), 1719828000},   // summer: UTC+2, 10:00 UTC
      {DosStamp(2024, 1, 15, 12, 0, 0), 1705316400},  // winter: UTC+1, 11:00 UTC
      {DosStamp(1980, 1, 1, 0, 0, 0), 315529200},
  };
  for (const Case& c : cases) {
    ZipEntrySpec entry = StoredEntry("t", ToBytes("time"));
    entry.DosDateTime = c.Stamp;
    ASSERT_EQ(Extract(ZipBuilder().Add(entry), Dir / "t"), ResultOk);
    struct stat info;
    ASSERT_EQ(::stat((Dir / "t").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, c.Utc) << c.Stamp;
  }
  // An invalid stamp (month 13) leaves the time the system gave the file.
  ZipEntrySpec invalid = StoredEntry("t", ToBytes("time"));
  invalid.DosDateTime = DosStamp(2024, 13, 1, 12, 0, 0);
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(Extract(ZipBuilder().Add(invalid), Dir / "t"), ResultOk);
  struct stat info;
  ASSERT_EQ(::stat((Dir / "t").c_str(), &info), 0);
  EXPECT_GE(info.st_mtime, before - 1);
}

// The busy guard, driven from inside the pump hook as a user-interface event would. The clock
// stands at PumpTick when the outer call pumps, then jumps to Later before the nested call.
struct NestedCall {
  std::string Archive;
  std::string Output;
  std::uint32_t Clock = 1;
  std::uint32_t Later = 1;
  bool Started = false;
  std::vector<ResultCode> Results;
};
NestedCall* Nested = nullptr;

std::uint32_t NestedClock() {
  return Nested->Clock;
}

bool CallFromThePump() {
  if (!Nested || Nested->Started) return false;  // once, and not from inside the nested call
  Nested->Started = true;
  Nested->Clock = Nested->Later;
  Nested->Results.push_back(ExtractEntry(Nested->Archive, Nested->Output, 0, 0));
  return true;
}

class BusyGuardTest : public ExtractEntryTest {
 protected:
  void SetUp() override {
    // A stored entry of 100 KB: the stored copy pumps after every 32 KB chunk.
    Content.resize(100000);
    for (std::size_t i = 0; i < Content.size(); ++i)
      Content[i] = static_cast<std::uint8_t>(i * 13);
    Call.Archive = Archive(ZipBuilder().Add(StoredEntry("big.bin", Content)));
    Call.Output = Dir / "nested.bin";
    Nested = &Call;
    platform::SetTickSource(&NestedClock);
    platform::SetMessagePumpHook(&CallFromThePump);
  }
  void TearDown() override {
    platform::SetMessagePumpHook(nullptr);
    platform::SetTickSource(nullptr);
    Nested = nullptr;
  }

  Bytes Content;
  NestedCall Call;
};

TEST_F(BusyGuardTest, SecondCallIsTurnedAwayUntilTheMarkIsStale) {
  struct Case {
    std::uint32_t PumpTick;
    std::uint32_t Later;
    ResultCode Nested;
  };
  const Case cases[] = {
      {1000, 1000, ResultBusy},
      {1000, 1000 + 30000, ResultBusy},               // exactly 30000 ms: still live
      {1000, 1000 + 30001, ResultOk},                 // 30001 ms: stale, the call goes ahead
      {0xFFFFF000u, 0xFFFFF000u + 30001u, ResultOk},  // across the wrap of the tick count
      {0, 30001, ResultBusy},  // a pump at tick 0 is recorded as 1, never as "no pump"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.PumpTick << " -> " << c.Later);
    Call.Clock = c.PumpTick;
    Call.Later = c.Later;
    Call.Results.clear();
    Call.Started = false;
    fs::remove(Dir / "nested.bin");
    fs::remove(Dir / "outer.bin");

    EXPECT_EQ(ExtractEntry(Call.Archive, Dir / "outer.bin", 0, 0), ResultOk);
    EXPECT_EQ(Call.Results, std::vector<ResultCode>{c.Nested});
    // The running extraction completes undisturbed either way.
    EXPECT_EQ(ReadFileBytes(Dir / "outer.bin"), Content);
    EXPECT_EQ(fs::exists(Dir / "nested.bin"), c.Nested == ResultOk);
    if (c.Nested == ResultOk) {
      EXPECT_EQ(ReadFileBytes(Dir / "nested.bin"), Content);
    }
    EXPECT_FALSE(IsExtractBusy());
  }
}

}  // namespace
