// Damaged data of Deflate64 and of the methods decoded by libraries (bzip2, LZMA with and without
// its end marker, xz, zstd): archives that end inside an entry's data, flipped bits, random bytes,
// output beyond the declared size and a disk that refuses every write. Each must end the entry with
// a result code, never with a crash, a hang or an access outside a buffer (run under the asan
// preset), and an entry that fails leaves no file.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "archive/unzip.h"
#include "archive/unzip/DecodeSession.h"
#include "archive/unzip/decoders/MethodTable.h"
#include "testkit/ZipBuilder.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

struct Sample {
  const char* Name;
  const char* Archive;  // a tool archive, or null: a zstd stream of the tool, made now
  const char* Entry;
  // Our inflate goes on past the end of the input over the bytes its buffer held last, as for
  // deflate: a symbol it finds invalid there ends the entry as a format error before it notices
  // that the input ran out.
  bool CutMayLookMalformed = false;
};

void PrintTo(const Sample& sample, std::ostream* out) {
  *out << sample.Name;
}

const Sample Samples[] = {
    {"Deflate64", "7zz-deflate64.zip", "mixed.bin", true},
    {"Deflate64LongMatches", "7zz-deflate64-mx9.zip", "repeats.bin", true},
    {"Bzip2", "7zz-bzip2.zip", "mixed.bin"},
    {"LzmaWithEndMarker", "python-lzma.zip", "text.txt"},
    {"LzmaWithoutEndMarker", "7zz-lzma-noeos.zip", "mixed.bin"},
    {"Xz", "7zz-xz.zip", "text.txt"},
    {"Zstd", nullptr, "mixed.bin"},
};

ZipEntrySpec SampleEntry(const Sample& sample) {
  if (sample.Archive) return EntryFromArchive(ToolArchive(sample.Archive), sample.Entry);
  const Bytes content = ToolSource(sample.Entry);
  ZipEntrySpec entry;
  entry.Name = sample.Entry;
  entry.Method = Method::Zstd;
  entry.Data = ToolOutput("zstd -q -3 -c", content);
  entry.UncompressedSize = static_cast<std::uint32_t>(content.size());
  entry.Crc = Crc32Of(content);
  return entry;
}

// The samples cover every decoder of the table whose data marks its end but deflate's, which has
// suites of its own (InflateTest, InflateCorpusTest): a new method of that kind needs a sample.
TEST(DamagedLibraryStreamSamples, CoverEveryDecoderOfDataThatMarksItsEnd) {
  std::set<ResultCode (*)(StreamState&, std::uint16_t)> sampled, decoders;
  for (const Sample& sample : Samples)
    sampled.insert(FindMethod(SampleEntry(sample).Method)->Decode);
  for (const MethodRow& row : MethodRows()) {
    if (row.Decode && row.MarksItsEnd && row.Number != Method::Deflated)
      decoders.insert(row.Decode);
  }
  EXPECT_EQ(sampled, decoders);
}

class DamagedLibraryStream : public testing::TestWithParam<Sample> {
 protected:
  void SetUp() override {
    Entry = SampleEntry(GetParam());
    Content = ToolSource(GetParam().Entry);
    ASSERT_NE(Entry.Method, Method::Stored);
  }

  // Writes the archive and extracts its first entry; a failed entry must leave no file.
  ResultCode Extract(const Bytes& archive) {
    WriteFileBytes(Dir / "a.zip", archive);
    const ResultCode result = ExtractEntry(Dir / "a.zip", Dir / "out.bin", 0, 0);
    if (result == ResultOk) {
      EXPECT_TRUE(ReadFileBytes(Dir / "out.bin") == Content);
    } else {
      EXPECT_FALSE(fs::exists(Dir / "out.bin"));
    }
    fs::remove(Dir / "out.bin");
    return result;
  }

  ZipEntrySpec Entry;
  Bytes Content;
  TempDir Dir;
};

// The archive file ends inside the entry's data, whose full size the header declares.
TEST_P(DamagedLibraryStream, ArchiveEndingInsideTheDataIsAReadError) {
  const bool mayLookMalformed = GetParam().CutMayLookMalformed;
  const Bytes whole = ZipBuilder().Add(Entry).Build();
  const std::size_t dataOffset = LocalHeader::Size + Entry.Name.size();
  const std::size_t n = Entry.Data.size();
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{9},
                                n / 3, n / 2, n - 5, n - 1}) {
    SCOPED_TRACE(cut);
    const ResultCode result = Extract(Bytes(whole.begin(), whole.begin() + dataOffset + cut));
    if (mayLookMalformed && result == ResultFormatError) continue;
    EXPECT_EQ(result, ResultReadError);
  }
}

// Flips in a check or a structure are refused; flips the format does not notice (LZMA has no
// check of its own) are caught by the CRC-32; flips in bytes nobody reads change nothing.
TEST_P(DamagedLibraryStream, FlippedBitsEndWithAResultCode) {
  const std::set<ResultCode> failures = {ResultCrcError, ResultReadError, ResultFormatError,
                                         ResultNotSupported};
  std::mt19937 random(2024);
  for (int trial = 0; trial < 60; ++trial) {
    ZipEntrySpec damaged = Entry;
    for (int i = 0; i <= trial % 3; ++i) {
      const std::size_t bit = random() % (damaged.Data.size() * 8);
      damaged.Data[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    SCOPED_TRACE(trial);
    const ResultCode result = Extract(ZipBuilder().Add(damaged).Build());
    EXPECT_TRUE(result == ResultOk || failures.count(result)) << result;
  }
}

// An entry that makes more than its header declares is stopped: a format error, no file.
TEST_P(DamagedLibraryStream, OutputBeyondTheDeclaredSizeIsAFormatError) {
  for (const std::uint32_t declared : {Entry.UncompressedSize - 1, Entry.UncompressedSize / 2}) {
    SCOPED_TRACE(declared);
    ZipEntrySpec lying = Entry;
    lying.UncompressedSize = declared;
    EXPECT_EQ(Extract(ZipBuilder().Add(lying).Build()), ResultFormatError);
  }
}

// A disk that refuses every write, with the output written at once and through the write-behind.
TEST_P(DamagedLibraryStream, FailedWriteIsAWriteError) {
  for (const bool fastPaths : {false, true}) {
    SCOPED_TRACE(fastPaths);
    platform::FileHandle full = ::open("/dev/full", O_WRONLY);  // no space left, ever
    EntryData entry;
    entry.CompressedSize = static_cast<std::int64_t>(Entry.Data.size());
    entry.UncompressedSize = Entry.UncompressedSize;
    entry.Flags = Entry.Flags;
    EXPECT_EQ(DecodeRun(fastPaths)
                  .Decode(ArchiveSource::FromMemory(Entry.Data), entry, OutputSink::ToFile(full),
                          Entry.Method)
                  .Result,
              ResultWriteError);
    platform::CloseFile(full);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, DamagedLibraryStream, testing::ValuesIn(Samples),
                         [](const auto& info) { return std::string(info.param.Name); });

// Random bytes as an entry's data, bare or behind the beginning of a real stream of the method
// (its signature and headers), with the sizes declared or left to a descriptor: never a success,
// and never a file left behind.
TEST(RandomLibraryData, FailsAndLeavesNoFile) {
  std::mt19937 random(95);
  TempDir dir;
  for (const Sample& sample : Samples) {
    const ZipEntrySpec real = SampleEntry(sample);
    for (int trial = 0; trial < 30; ++trial) {
      SCOPED_TRACE(testing::Message() << sample.Name << " trial " << trial);
      const std::size_t kept = trial % 2 ? std::min<std::size_t>(12, real.Data.size()) : 0;
      ZipEntrySpec entry = real;
      entry.Data.assign(real.Data.begin(), real.Data.begin() + static_cast<std::ptrdiff_t>(kept));
      const Bytes noise = RandomBytes(random() % 5000, random());
      entry.Data.insert(entry.Data.end(), noise.begin(), noise.end());
      entry.UncompressedSize = random() % 100000;
      entry.Crc = 0x12345678;
      if (trial % 3 == 0) {
        entry.Flags |= FlagDataDescriptor;
        entry.LocalCompressedSize = entry.LocalUncompressedSize = entry.LocalCrc = 0;
        entry.Trailer = Descriptor::WithSignature;
      }
      WriteFileBytes(dir / "a.zip", ZipBuilder().Add(entry).Build());
      EXPECT_NE(ExtractEntry(dir / "a.zip", dir / "out.bin", 0, 0), ResultOk);
      EXPECT_FALSE(fs::exists(dir / "out.bin"));
    }
  }
}

}  // namespace
