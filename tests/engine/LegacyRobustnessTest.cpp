// Damaged input for the shrunk, reduced and imploded decoders: archives that end early, compressed
// sizes that are too small, flipped bits and random bytes must end with one of the decoder's result
// codes, never with a crash, a hang or an access outside a buffer (run under the asan preset).
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "archive/unzip/DecodeSession.h"
#include "archive/unzip/ExtractEntry.h"
#include "testkit/ZipReader.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

// An entry's compressed data as it lies in its archive, and what it decodes to.
struct RawEntry {
  std::uint16_t Method = 0;
  std::uint16_t Flags = 0;  // the imploded variant
  Bytes Data;
  Bytes Content;
};

DecoderOutcome Decode(std::uint16_t method, std::uint16_t flags, const Bytes& data,
                      std::int32_t compressedSize, std::int32_t uncompressedSize,
                      const Bytes& trailing = {}) {
  return RunDecoder({.Data = data,
                     .Trailing = trailing,
                     .CompressedSize = compressedSize,
                     .UncompressedSize = uncompressedSize,
                     .EntryFlags = flags},
                    method);
}

// Finds the entry in the archive's directory and cuts its data out of the file; the content is
// the intact data decoded, checked against the directory's CRC-32.
RawEntry LoadRawEntry(const std::string& archive, const std::string& name) {
  const ZipEntry found = FindZipEntry(LegacyFile(archive), name);
  RawEntry entry;
  entry.Method = found.Method;
  entry.Flags = found.Flags;
  entry.Data = found.Data;
  // With the rest of the archive behind it, as a decoder finds it: an imploded entry's last
  // lookup may look a byte or two beyond its data.
  const Bytes file = ReadFileBytes(LegacyFile(archive));
  const Bytes rest(file.begin() + static_cast<std::ptrdiff_t>(found.DataOffset + found.Data.size()),
                   file.end());
  const DecoderOutcome intact = Decode(entry.Method, entry.Flags, entry.Data, -1,
                                       static_cast<std::int32_t>(found.UncompressedSize), rest);
  EXPECT_EQ(intact.Result, ResultOk);
  EXPECT_EQ(intact.Crc, found.Crc);
  entry.Content = intact.Output;
  return entry;
}

bool IsPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A back-reference may run past the expected size by at most 385 - 1 bytes (reduced) or
// 321 - 1 bytes (imploded).
constexpr std::size_t MaxOverrun = 384;

// Bytes of the packed code-length tables at the start of imploded data: per table, a count
// byte and one byte per run.
std::size_t ImplodeTablesSize(const Bytes& data, std::uint16_t flags) {
  std::size_t at = 0;
  for (int table = (flags & FlagImplodeLiteralTree) ? 3 : 2; table > 0 && at < data.size(); --table)
    at += 2u + data[at];
  return at;
}

struct Source {
  const char* Name;
  const char* Archive;
  const char* Entry;
};

void PrintTo(const Source& source, std::ostream* out) {
  *out << source.Archive << ": " << source.Entry;
}

const Source Sources[] = {
    {"Method1", "adamhathcock_sharpcompress/Zip.shrink.zip", "TECT.TXT"},
    {"Method2", "adamhathcock_sharpcompress/Zip.reduce1.zip", "TEST.EXE"},
    {"Method3", "adamhathcock_sharpcompress/Zip.reduce2.zip", "TEST.EXE"},
    {"Method4", "adamhathcock_sharpcompress/Zip.reduce3.zip", "TEST.EXE"},
    {"Method5", "adamhathcock_sharpcompress/Zip.reduce4.zip", "TEST.EXE"},
    {"Method6TwoTrees4K", "apache_commons-compress/imploding-4Kdict-2trees.zip", "HEADER.TXT"},
    {"Method6TwoTrees8K", "made-hwzip-api/implode-8k-2trees-text50k.txt.zip", "text50k.txt"},
    {"Method6ThreeTrees4K", "made-hwzip-api/implode-4k-3trees-text50k.txt.zip", "text50k.txt"},
    {"Method6ThreeTrees8K", "apache_commons-compress/imploding-8Kdict-3trees.zip", "LICENSE.TXT"},
};

class DamagedLegacyStream : public testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    Entry = LoadRawEntry(GetParam().Archive, GetParam().Entry);
    ASSERT_FALSE(Entry.Content.empty());
  }
  bool IsShrunk() const { return Entry.Method == Method::Shrunk; }
  bool IsImploded() const { return Entry.Method == Method::Imploded; }
  std::int32_t Size() const { return static_cast<std::int32_t>(Entry.Content.size()); }
  std::vector<std::size_t> Cuts() const {
    const std::size_t n = Entry.Data.size();
    return {0, 1, 2, 5, 100, 250, n / 3, n / 2, n - 3, n - 1};
  }

  RawEntry Entry;
};

// The archive ends inside the entry's data: the decoders notice the exhausted input. The
// imploded code-length tables are read bytewise without that test; cut inside them, they are
// completed from the pretended buffer and are mostly refused as bad tables.
TEST_P(DamagedLegacyStream, ArchiveEndingInsideTheDataIsAReadError) {
  const std::size_t tables = IsImploded() ? ImplodeTablesSize(Entry.Data, Entry.Flags) : 0;
  for (const std::size_t cut : Cuts()) {
    SCOPED_TRACE(cut);
    const Bytes head(Entry.Data.begin(), Entry.Data.begin() + cut);
    const DecoderOutcome outcome = Decode(Entry.Method, Entry.Flags, head,
                                          static_cast<std::int32_t>(Entry.Data.size()), Size());
    if (cut < tables && outcome.Result == ResultFormatError) continue;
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
        Decode(Entry.Method, Entry.Flags, head, static_cast<std::int32_t>(cut), Size(), rest);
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
  // or imploded data can make it need more bits than there are; a flip in the imploded tables
  // can spoil a table or a tree.
  const std::set<ResultCode> allowed = IsShrunk() || IsImploded()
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
    const DecoderOutcome outcome = Decode(Entry.Method, Entry.Flags, damaged, -1, Size());
    EXPECT_TRUE(allowed.count(outcome.Result)) << outcome.Result;
    if (!IsShrunk()) {
      EXPECT_LE(outcome.Output.size(), Entry.Content.size() + MaxOverrun);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedLegacyStream, testing::ValuesIn(Sources),
                         [](const testing::TestParamInfo<Source>& info) {
                           return std::string(info.param.Name);
                         });

// Random bytes as the data of every method, with random expected sizes for the reduced and
// imploded ones; the imploded trials go through its four variants.
TEST(RandomLegacyStream, EndsWithAResultCode) {
  std::mt19937 random(777);
  for (std::uint16_t method = Method::Shrunk; method <= Method::Imploded; ++method) {
    for (int trial = 0; trial < 60; ++trial) {
      Bytes data(random() % 3000);
      for (auto& b : data)
        b = static_cast<std::uint8_t>(random());
      const std::int32_t size =
          trial % 10 == 0 ? UnknownSize : static_cast<std::int32_t>(random() % 50000);
      std::uint16_t flags = 0;  // the four imploded variants in turn
      if (method == Method::Imploded && (trial & 1)) flags |= FlagImplode8KDictionary;
      if (method == Method::Imploded && (trial & 2)) flags |= FlagImplodeLiteralTree;
      SCOPED_TRACE(testing::Message() << "method " << method << " trial " << trial);
      const DecoderOutcome outcome = Decode(method, flags, data, -1, size);
      if (method == Method::Imploded) {
        // Random tables hardly ever fill their count or make complete trees.
        EXPECT_TRUE(outcome.Result == ResultOk || outcome.Result == ResultFormatError ||
                    outcome.Result == ResultReadError)
            << outcome.Result;
        if (size != UnknownSize) {
          EXPECT_LE(outcome.Output.size(), static_cast<std::size_t>(size) + MaxOverrun);
        }
      } else if (method == Method::Shrunk) {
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

// Random items behind the intact trees of each imploded variant. Every bit pattern decodes to
// an item, so the entry ends when its size is reached or when the input runs out.
TEST(RandomLegacyStream, ImplodedItemsBehindIntactTrees) {
  std::mt19937 random(606);
  for (const Source& source : Sources) {
    if (std::string(source.Name).rfind("Method6", 0) != 0) continue;
    SCOPED_TRACE(source.Name);
    const RawEntry raw = LoadRawEntry(source.Archive, source.Entry);
    const std::size_t tables = ImplodeTablesSize(raw.Data, raw.Flags);
    for (int trial = 0; trial < 25; ++trial) {
      Bytes data(raw.Data.begin(), raw.Data.begin() + static_cast<std::ptrdiff_t>(tables));
      data.resize(tables + random() % 6000);
      for (std::size_t i = tables; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(random());
      const std::int32_t size =
          trial % 5 == 0 ? UnknownSize : static_cast<std::int32_t>(random() % 60000);
      SCOPED_TRACE(trial);
      const DecoderOutcome outcome = Decode(Method::Imploded, raw.Flags, data, -1, size);
      if (outcome.Result == ResultOk) {
        EXPECT_GE(outcome.Output.size(), static_cast<std::size_t>(size));
        EXPECT_LE(outcome.Output.size(), static_cast<std::size_t>(size) + MaxOverrun);
      } else {
        EXPECT_EQ(outcome.Result, ResultReadError);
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
    const DecoderOutcome outcome = Decode(Method::Shrunk, 0, writer.Finish(), -1, 0);
    EXPECT_TRUE(outcome.Result == ResultOk || outcome.Result == ResultFormatError)
        << outcome.Result;
  }
}

// Runs the decoder with an output that refuses every write.
ResultCode DecodeIntoFullDevice(std::uint16_t method, std::uint16_t flags, const Bytes& data,
                                std::int32_t uncompressedSize) {
  platform::FileHandle full = ::open("/dev/full", O_WRONLY);  // no space left, ever
  EntryData entry;
  entry.CompressedSize = static_cast<std::int32_t>(data.size());
  entry.UncompressedSize = uncompressedSize;
  entry.Flags = flags;
  const ResultCode result =
      DecodeRun(false)
          .Decode(ArchiveSource::FromMemory(data), entry, OutputSink::ToFile(full), method)
          .Result;
  platform::CloseFile(full);
  return result;
}

// A failed write ends the entry at once, whether it is the last one or one on the way.
TEST(LegacyWriteFailure, IsAWriteError) {
  for (const auto& [archive, entry] :
       {std::pair{"made-hwzip-api/shrink-text100.txt.zip", "text100.txt"},  // the final write
        std::pair{"adamhathcock_sharpcompress/Zip.shrink.zip", "TEST.EXE"},
        std::pair{"made-hwzip-api/reduce2-text100.txt.zip", "text100.txt"},
        std::pair{"adamhathcock_sharpcompress/Zip.reduce4.zip", "TEST.EXE"},
        std::pair{"made-hwzip-api/implode-4k-3trees-text100.txt.zip", "text100.txt"},
        std::pair{"made-hwzip-api/implode-8k-2trees-text50k.txt.zip", "text50k.txt"}}) {
    SCOPED_TRACE(archive);
    const RawEntry raw = LoadRawEntry(archive, entry);
    EXPECT_EQ(DecodeIntoFullDevice(raw.Method, raw.Flags, raw.Data,
                                   static_cast<std::int32_t>(raw.Content.size())),
              ResultWriteError);
  }
}

}  // namespace
