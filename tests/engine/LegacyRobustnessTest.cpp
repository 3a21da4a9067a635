// Damaged input for the shrunk and reduced decoders: archives that end early, compressed sizes
// that are too small, flipped bits and random bytes must end with one of the decoder's result
// codes, never with a crash, a hang or an access outside a buffer (run under the asan preset).
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "archive/ZipRead.h"
#include "archive/unzip/ExtractEntry.h"
#include "tests/support/TestSupport.h"

namespace {

const std::string LegacyData = std::string(KAV_TEST_DATA) + "/legacy/";

// An entry's compressed data as it lies in its archive, and what it decodes to.
struct RawEntry {
  std::uint16_t Method = 0;
  Bytes Data;
  Bytes Content;
};

std::uint16_t U16At(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

DecoderOutcome Decode(std::uint16_t method, const Bytes& data, std::int32_t compressedSize,
                      std::int32_t uncompressedSize, const Bytes& trailing = {}) {
  DecoderInput input;
  input.Data = data;
  input.Trailing = trailing;
  input.CompressedSize = compressedSize;
  input.UncompressedSize = uncompressedSize;
  return RunDecoder(input, [method](StreamState& state) { return DecodeEntryData(state, method); });
}

// Finds the entry in the archive's directory and cuts its data out of the file; the content is
// the intact data decoded, checked against the directory's CRC-32.
RawEntry LoadRawEntry(const std::string& archive, const std::string& name) {
  ZipDirCursor cursor{};
  int walk = OpenZipDirectory(LegacyData + archive, cursor);
  while (walk == 0 && name != cursor.Name)
    walk = NextZipEntry(cursor);
  EXPECT_EQ(walk, 0) << name << " not found in " << archive;
  CloseZipDirectory(cursor);
  if (walk != 0) return {};

  const Bytes file = ReadFileBytes(LegacyData + archive);
  const std::size_t header = cursor.LocalHeaderOffset;
  const std::size_t data = header + 30 + U16At(file, header + 26) + U16At(file, header + 28);
  RawEntry entry;
  entry.Method = cursor.Method;
  entry.Data.assign(file.begin() + data, file.begin() + data + cursor.PackedSize);
  const DecoderOutcome intact =
      Decode(entry.Method, entry.Data, -1, static_cast<std::int32_t>(cursor.UnpackedSize));
  EXPECT_EQ(intact.Result, ResultOk);
  EXPECT_EQ(intact.Crc, cursor.Crc);
  entry.Content = intact.Output;
  return entry;
}

bool IsPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A back-reference may run past the expected size by at most 385 - 1 bytes.
constexpr std::size_t MaxOverrun = 384;

struct Source {
  const char* Archive;
  const char* Entry;
};

void PrintTo(const Source& source, std::ostream* out) {
  *out << source.Archive << ": " << source.Entry;
}

const Source Sources[] = {
    {"adamhathcock_sharpcompress/Zip.shrink.zip", "TECT.TXT"},   // method 1
    {"adamhathcock_sharpcompress/Zip.reduce1.zip", "TEST.EXE"},  // method 2
    {"adamhathcock_sharpcompress/Zip.reduce2.zip", "TEST.EXE"},  // method 3
    {"adamhathcock_sharpcompress/Zip.reduce3.zip", "TEST.EXE"},  // method 4
    {"adamhathcock_sharpcompress/Zip.reduce4.zip", "TEST.EXE"},  // method 5
};

class DamagedLegacyStream : public testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    Entry = LoadRawEntry(GetParam().Archive, GetParam().Entry);
    ASSERT_FALSE(Entry.Content.empty());
  }
  bool IsShrunk() const { return Entry.Method == 1; }
  std::int32_t Size() const { return static_cast<std::int32_t>(Entry.Content.size()); }
  std::vector<std::size_t> Cuts() const {
    const std::size_t n = Entry.Data.size();
    return {0, 1, 2, 5, 100, 250, n / 3, n / 2, n - 3, n - 1};
  }

  RawEntry Entry;
};

// The archive ends inside the entry's data: the decoders notice the exhausted input.
TEST_P(DamagedLegacyStream, ArchiveEndingInsideTheDataIsAReadError) {
  for (const std::size_t cut : Cuts()) {
    SCOPED_TRACE(cut);
    const Bytes head(Entry.Data.begin(), Entry.Data.begin() + cut);
    const DecoderOutcome outcome =
        Decode(Entry.Method, head, static_cast<std::int32_t>(Entry.Data.size()), Size());
    EXPECT_EQ(outcome.Result, ResultReadError);
  }
}

// The local header gives too small a compressed size, with the rest of the data behind it. The
// shrunk decoder stops at its bit budget with a correct part of the content; the reduced decoder
// reads on until the size rule of the input exhausts it.
TEST_P(DamagedLegacyStream, TooSmallCompressedSizeGivesAPartOfTheContent) {
  for (const std::size_t cut : Cuts()) {
    SCOPED_TRACE(cut);
    const Bytes head(Entry.Data.begin(), Entry.Data.begin() + cut);
    const Bytes rest(Entry.Data.begin() + cut, Entry.Data.end());
    const DecoderOutcome outcome =
        Decode(Entry.Method, head, static_cast<std::int32_t>(cut), Size(), rest);
    if (IsShrunk()) {
      EXPECT_EQ(outcome.Result, ResultOk);
      EXPECT_TRUE(IsPrefix(outcome.Output, Entry.Content));
    } else {
      EXPECT_TRUE(outcome.Result == ResultOk || outcome.Result == ResultReadError);
      // Only the symbol decoded from the pretended buffer may differ.
      const std::size_t sure = outcome.Output.size() - std::min(outcome.Output.size(), MaxOverrun);
      EXPECT_TRUE(
          IsPrefix(Bytes(outcome.Output.begin(), outcome.Output.begin() + sure), Entry.Content));
    }
  }
}

TEST_P(DamagedLegacyStream, FlippedBitsEndWithAResultCode) {
  std::mt19937 random(20240506);
  // A flip can leave code 256 last, with its sub-code beyond the archive; a flip in the reduced
  // data can make it need more bits than there are.
  const std::set<ResultCode> allowed = IsShrunk()
                                           ? std::set{ResultOk, ResultFormatError, ResultReadError}
                                           : std::set{ResultOk, ResultReadError};
  for (int trial = 0; trial < 150; ++trial) {
    Bytes damaged = Entry.Data;
    const int flips = 1 + trial % 4;
    for (int i = 0; i < flips; ++i) {
      const std::size_t bit = random() % (damaged.size() * 8);
      damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    SCOPED_TRACE(trial);
    const DecoderOutcome outcome = Decode(Entry.Method, damaged, -1, Size());
    EXPECT_TRUE(allowed.count(outcome.Result)) << outcome.Result;
    if (!IsShrunk()) {
      EXPECT_LE(outcome.Output.size(), Entry.Content.size() + MaxOverrun);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedLegacyStream, testing::ValuesIn(Sources),
                         [](const testing::TestParamInfo<Source>& info) {
                           return "Method" + std::to_string(info.index + 1);
                         });

// Random bytes as the data of every method, with random expected sizes for the reduced ones.
TEST(RandomLegacyStream, EndsWithAResultCode) {
  std::mt19937 random(777);
  for (std::uint16_t method = 1; method <= 5; ++method) {
    for (int trial = 0; trial < 60; ++trial) {
      Bytes data(random() % 3000);
      for (auto& b : data)
        b = static_cast<std::uint8_t>(random());
      const std::int32_t size =
          trial % 10 == 0 ? UnknownSize : static_cast<std::int32_t>(random() % 50000);
      SCOPED_TRACE(testing::Message() << "method " << method << " trial " << trial);
      const DecoderOutcome outcome = Decode(method, data, -1, size);
      if (method == 1) {
        // The sub-code of a 256 at the very end may be read from beyond the archive.
        EXPECT_TRUE(outcome.Result == ResultOk || outcome.Result == ResultFormatError ||
                    outcome.Result == ResultReadError)
            << outcome.Result;
      } else {
        EXPECT_TRUE(outcome.Result == ResultOk || outcome.Result == ResultReadError)
            << outcome.Result;
        if (size != UnknownSize) {
          EXPECT_LE(outcome.Output.size(), static_cast<std::size_t>(size) + MaxOverrun);
        }
      }
    }
  }
}

// Random shrunk codes, mostly literals and codes below the table's probable head, mixed with
// widenings and partial clears, so that the tables fill, codes are freed and reused, and chains
// go wrong in every way.
TEST(RandomLegacyStream, ShrunkCodesWithControlSequences) {
  std::mt19937 random(4242);
  for (int trial = 0; trial < 40; ++trial) {
    BitWriter writer;
    int width = 9;
    int head = 257;  // where the next code is probably defined
    for (int i = 0; i < 12000; ++i) {
      const std::uint32_t pick = random() % 1000;
      if (pick < 2 && width < 13) {
        writer.Bits(256, width).Bits(1, width);
        ++width;
      } else if (pick < 3u + trial % 4) {
        writer.Bits(256, width).Bits(2, width);
        head = 257;
      } else if (pick < 600 || head == 257) {
        writer.Bits(random() % 256, width);
        head = std::min(head + 1, 8193);
      } else {
        writer.Bits(257 + random() % std::min(head - 257, (1 << width) - 257), width);
        head = std::min(head + 1, 8193);
      }
    }
    SCOPED_TRACE(trial);
    const DecoderOutcome outcome = Decode(1, writer.Finish(), -1, 0);
    EXPECT_TRUE(outcome.Result == ResultOk || outcome.Result == ResultFormatError)
        << outcome.Result;
  }
}

// Runs the decoder with an output that refuses every write.
ResultCode DecodeIntoFullDevice(std::uint16_t method, const Bytes& data,
                                std::int32_t uncompressedSize) {
  TempDir dir;
  WriteFileBytes(dir / "archive", data);
  auto state = std::make_unique<StreamState>();
  auto window = std::make_unique<std::uint8_t[]>(WindowSize);
  state->Window = window.get();
  state->ArchiveFile = platform::OpenReadOnly(dir / "archive");
  state->OutputFile = ::open("/dev/full", O_WRONLY);
  state->CompressedSize = static_cast<std::int32_t>(data.size());
  state->UncompressedSize = uncompressedSize;
  state->RunningCrc = 0xFFFFFFFF;
  const ResultCode result = DecodeEntryData(*state, method);
  platform::CloseFile(state->ArchiveFile);
  platform::CloseFile(state->OutputFile);
  return result;
}

// A failed write ends the entry at once, whether it is the last one or one on the way.
TEST(LegacyWriteFailure, IsAWriteError) {
  for (const auto& [archive, entry] :
       {std::pair{"made-hwzip-api/shrink-text100.txt.zip", "text100.txt"},  // the final write
        std::pair{"adamhathcock_sharpcompress/Zip.shrink.zip", "TEST.EXE"},
        std::pair{"made-hwzip-api/reduce2-text100.txt.zip", "text100.txt"},
        std::pair{"adamhathcock_sharpcompress/Zip.reduce4.zip", "TEST.EXE"}}) {
    SCOPED_TRACE(archive);
    const RawEntry raw = LoadRawEntry(archive, entry);
    EXPECT_EQ(
        DecodeIntoFullDevice(raw.Method, raw.Data, static_cast<std::int32_t>(raw.Content.size())),
        ResultWriteError);
  }
}

}  // namespace
