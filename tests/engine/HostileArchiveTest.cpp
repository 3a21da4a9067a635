// Crafted hostile archives: many central records on one local header, a directory of more than
// 65535 entries, sizes of nearly 4 GiB around tiny data, names that try to leave the target or
// trip the file system, descriptor flags on every method, and local headers that contradict
// their central records. Each must end in the result the driver's rules give, without a crash,
// a hang, a giant file or anything written outside the target.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "archive/ByteOrder.h"
#include "archive/UnZipLib.h"
#include "archive/unzip.h"
#include "platform/FaultHook.h"
#include "platform/PathLimit.h"
#include "testkit/FaultHookScope.h"
#include "testkit/ZipBuilder.h"
#include "tests/support/Deflate.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

ZipEntrySpec LegacyEntry(const std::string& archive, const std::string& name) {
  return EntryFromArchive(LegacyFile(archive), name);
}

// One final DEFLATE block with the fixed codes (RFC 1951, 3.2.6), written symbol by symbol, with
// the output it decodes to.
class FixedBlock {
 public:
  FixedBlock() { Stream.Header(true, Deflate::Fixed); }

  FixedBlock& Literals(std::string_view text) {
    Stream.Literals(FixedLiteralCode(), text);
    return *this;
  }
  // Positions before the entry's first byte read as zeros.
  FixedBlock& Match(int length, int distance) {
    Stream.Match(FixedLiteralCode(), FixedDistanceCode(), length, distance);
    return *this;
  }
  // The stream, ended with the end-of-block code.
  Bytes Finish() const {
    BitWriter bits = Stream.bits;
    FixedLiteralCode().Put(bits, 256);
    return bits.Finish();
  }
  const Bytes& Output() const { return Stream.output; }

 private:
  Deflate Stream;
};

ZipEntrySpec DeflatedEntry(const std::string& name, const FixedBlock& block) {
  ZipEntrySpec entry;
  entry.Name = name;
  entry.Method = Method::Deflated;
  entry.Data = block.Finish();
  entry.UncompressedSize = static_cast<std::uint32_t>(block.Output().size());
  entry.Crc = Crc32Of(block.Output());
  return entry;
}

// Counts the bytes written through the platform layer while it lives.
class WriteCounter {
 public:
  std::int64_t Written = 0;

 private:
  FaultHookScope Hook{[this](platform::FileOperation operation, platform::FileHandle,
                             std::int32_t count, std::int64_t) {
    if (operation == platform::FileOperation::Write) Written += count;
    return count;
  }};
};

std::string Numbered(const char* format, int number) {
  char text[64];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

// A thousand central records on one local header whose few KB of data inflate to a megabyte
// each, the "zip bomb" shape. The batch refuses every record that shares the header, so nothing
// of the bomb is written and the entry before it still extracts. The driver on its own takes
// everything but the name from the local header: each record it is handed extracts the same
// content, and the stream's first match, which reaches before the first byte, reads as zeros
// every time, whatever the entry before left in the working memory.
TEST(HostileArchive, ThousandRecordsOnOneDeflatedHeader) {
  FixedBlock block;
  block.Match(258, 32768).Literals("x");
  for (int i = 0; i < 4064; ++i)
    block.Match(258, 1);
  block.Literals("and a tail that is not a run");
  ASSERT_GT(block.Output().size(), 1000000u);

  ZipBuilder builder;
  builder.Add(StoredEntry("lead.txt", ToBytes("the entry before the first record")));
  builder.Add(DeflatedEntry("bomb/0000.bin", block));
  const std::uint32_t header = builder.LocalHeaderOffsets()[1];
  constexpr int Records = 1000;
  for (int i = 1; i < Records; ++i) {
    ZipEntrySpec record = DeflatedEntry(Numbered("bomb/%04d.bin", i), block);
    record.CentralOnly = true;
    record.CentralHeaderOffset = header;
    builder.Add(record);
  }
  const Bytes archive = builder.Build();
  ASSERT_LT(archive.size(), 100000u);

  TempDir dir;
  WriteFileBytes(dir / "bomb.zip", archive);
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "bomb.zip", dir / "out", log), ResultFormatError);
  EXPECT_EQ(log.Lines.size(), Records + 1u);
  EXPECT_EQ(ReadFileBytes(dir / "out/lead.txt"), ToBytes("the entry before the first record"));
  EXPECT_FALSE(fs::exists(dir / "out/bomb"));

  for (const int i : {0, 1, Records - 1}) {
    const std::string output = dir / ("driver/" + Numbered("%04d.bin", i));
    ASSERT_EQ(ExtractEntry(dir / "bomb.zip", output, 0, static_cast<std::int32_t>(header)),
              ResultOk);
    EXPECT_EQ(ReadFileBytes(output), block.Output()) << output;
  }
}

// An entry that declares 1000 bytes but inflates to 10 MB, with a CRC-32 that matches all of
// them: the output stops at the declared size, whether the local header declares it or, with
// the sizes deferred to a descriptor, the central directory does; the entry fails and leaves
// nothing, and the next entry extracts.
TEST(HostileArchive, OutputBeyondTheDeclaredSizeIsStopped) {
  FixedBlock block;
  block.Literals("x");
  for (int i = 0; i < 10 * 1024 * 1024 / 258; ++i)
    block.Match(258, 1);
  ZipEntrySpec declared = DeflatedEntry("lie.bin", block);
  declared.UncompressedSize = 1000;
  ZipEntrySpec deferred = declared;
  deferred.Flags = FlagDataDescriptor;
  deferred.Trailer = Descriptor::WithSignature;
  deferred.LocalCompressedSize = deferred.LocalUncompressedSize = deferred.LocalCrc = 0;
  for (const ZipEntrySpec& lie : {declared, deferred}) {
    SCOPED_TRACE(lie.Flags ? "sizes in the central directory" : "sizes in the local header");
    TempDir dir;
    WriteFileBytes(dir / "a.zip",
                   ZipBuilder().Add(lie).Add(StoredEntry("next.txt", ToBytes("next"))).Build());
    MemoryLineList log;
    WriteCounter counter;
    EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log), ResultFormatError);
    EXPECT_LT(counter.Written, 64 * 1024);
    EXPECT_EQ(TreeOf(dir.Path() / "out"), std::set<std::string>{"next.txt"});
  }
}

// An imploded entry (two trees, 4 KB dictionary) whose length and distance trees give all 64
// symbols codes of 6 bits, so that each code is its symbol (sent complemented): literals of 8
// plain bits around one match of 64 bytes at distance 4096, which reaches before the first byte
// and reads as zeros.
ZipEntrySpec ImplodedReachingBeforeTheStart(Bytes& content) {
  const Bytes flatTree = {3, 0xF5, 0xF5, 0xF5, 0xF5};  // four runs of sixteen 6-bit lengths
  BitWriter items;
  content.clear();
  auto literals = [&](std::string_view text) {
    for (const char c : text) {
      items.Bits(1, 1).Bits(static_cast<std::uint8_t>(c), 8);
      content.push_back(static_cast<std::uint8_t>(c));
    }
  };
  literals("imploded");
  constexpr std::uint32_t Distance = 4096, Length = 64;
  items.Bits(0, 1).Bits((Distance - 1) & 63, 6);  // kind, low distance bits
  items.Code(~((Distance - 1) >> 6) & 63, 6);     // distance code
  items.Code(~(Length - 2) & 63, 6);              // length code: the shortest match is 2
  content.insert(content.end(), Length, 0);
  literals("end");

  ZipEntrySpec entry;
  entry.Method = Method::Imploded;
  entry.Data = flatTree;
  entry.Data.insert(entry.Data.end(), flatTree.begin(), flatTree.end());
  const Bytes itemBytes = items.Finish();
  entry.Data.insert(entry.Data.end(), itemBytes.begin(), itemBytes.end());
  entry.UncompressedSize = static_cast<std::uint32_t>(content.size());
  entry.Crc = Crc32Of(content);
  return entry;
}

// Central records over the legacy decoders' headers, each taken right after a stored entry of
// random bytes (copied through the shared window, which is not cleared between entries), twenty
// times over: each output is the same every time. Some of the streams reach before their first
// byte, which must read as zeros, not as what the entry before left in the window.
TEST(HostileArchive, LegacyHeadersExtractedInTurns) {
  const Bytes noise = RandomBytes(40000, 5);
  const std::string zeros = Sha256Hex(Bytes(1024, 0));
  const std::string firstTxt = "7fa9e80fcfc8ef32d3e08d88b85730803da855affea2d1ec51f08a4b01f171e7";
  const std::string testExe = "8557928804f57ecc340b3bb38b095a3607474ec8deb0076f316fcfe02b562106";
  Bytes craftedContent;
  const ZipEntrySpec crafted = ImplodedReachingBeforeTheStart(craftedContent);
  const struct {
    ZipEntrySpec Entry;
    std::string Sha256;
  } headers[] = {
      {StoredEntry("noise", noise), Sha256Hex(noise)},
      {LegacyEntry("hdorio_hwzip.zig/shrink.zip", "zeros"), zeros},
      {LegacyEntry("adamhathcock_sharpcompress/Zip.reduce1.zip", "TEST.EXE"), testExe},
      {LegacyEntry("zip-rs_zip2/reduce.zip", "first.txt"), firstTxt},
      {LegacyEntry("hdorio_hwzip.zig/implode.zip", "zeros"), zeros},
      {crafted, Sha256Hex(craftedContent)},
      {LegacyEntry("zip-rs_zip2/shrink.zip", "FIRST.TXT"), firstTxt},
      {LegacyEntry("zip-rs_zip2/implode.zip", "first.txt"), firstTxt},
  };
  ZipBuilder builder;
  for (std::size_t h = 0; h < std::size(headers); ++h) {
    ZipEntrySpec entry = headers[h].Entry;
    entry.Name = "headers/" + std::to_string(h);
    builder.Add(entry);
  }
  const std::vector<std::uint32_t> offsets = builder.LocalHeaderOffsets();
  auto record = [&](std::size_t h, const std::string& name) {
    ZipEntrySpec entry = headers[h].Entry;
    entry.Name = name;
    entry.CentralOnly = true;
    entry.CentralHeaderOffset = offsets[h];
    builder.Add(entry);
  };
  constexpr int Rounds = 20;
  for (int round = 0; round < Rounds; ++round) {
    for (std::size_t h = 1; h < std::size(headers); ++h) {
      record(0, Numbered("%02d/noise-", round) + std::to_string(h));
      record(h, Numbered("%02d/", round) + std::to_string(h));
    }
  }

  // The records share headers, which the batch refuses: the driver is handed each in turn.
  TempDir dir;
  WriteFileBytes(dir / "turns.zip", builder.Build());
  MemoryLineList listing;
  ListArchive(dir / "turns.zip", listing, true);
  for (const ListedEntry& entry : listing.Entries) {
    ASSERT_EQ(ExtractEntry(dir / "turns.zip", dir / ("out/" + entry.Name), 0,
                           static_cast<std::int32_t>(entry.LocalHeaderOffset), entry.PackedSize),
              ResultOk)
        << entry.Name;
  }
  for (int round = 0; round < Rounds; ++round) {
    for (std::size_t h = 0; h < std::size(headers); ++h) {
      const std::string name = h == 0 ? "noise-1" : std::to_string(h);
      const std::string output = dir / ("out/" + Numbered("%02d/", round) + name);
      ASSERT_TRUE(fs::exists(output)) << output;
      EXPECT_EQ(Sha256Hex(ReadFileBytes(output)), headers[h].Sha256) << output;
    }
  }
}

// 70000 entries: the directory is walked through its sliding window (it is far larger than the
// part held in memory), and the end record's 16-bit entry counts have wrapped, which the walk
// does not use. Every entry is listed with its own header offset and extracted with its own
// content.
TEST(HostileArchive, SeventyThousandEntries) {
  constexpr int Count = 70000;
  auto name = [](int i) { return Numbered("d%02d/", i / 1000) + std::to_string(i); };
  ZipBuilder builder;
  for (int i = 0; i < Count; ++i)
    builder.Add(StoredEntry(name(i), ToBytes(std::to_string(i))));
  const Bytes archive = builder.Build();
  const std::vector<std::uint32_t> offsets = builder.LocalHeaderOffsets();
  constexpr int EndRecordEntries = 10;  // the end record's count of all entries, 16 bits
  EXPECT_EQ(ReadU16(&archive[archive.size() - EndRecord::Size + EndRecordEntries]), Count & 0xFFFF);

  TempDir dir;
  WriteFileBytes(dir / "many.zip", archive);
  MemoryLineList listing;
  EXPECT_EQ(ListArchive(dir / "many.zip", listing, true), WalkEnd::EndSignature);
  ASSERT_EQ(listing.Entries.size(), static_cast<std::size_t>(Count));
  for (int i = 0; i < Count; ++i) {
    const ListedEntry& entry = listing.Entries[static_cast<std::size_t>(i)];
    ASSERT_EQ(entry.Name, name(i));
    ASSERT_EQ(entry.LocalHeaderOffset, offsets[static_cast<std::size_t>(i)]) << i;
  }

  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "many.zip", dir / "out", log), ResultOk);
  EXPECT_EQ(log.Lines.size(), static_cast<std::size_t>(Count));
  for (int i = 0; i < Count; ++i) {
    const std::string output = dir / ("out/" + name(i));
    ASSERT_TRUE(fs::exists(output)) << output;
    ASSERT_EQ(ReadFileBytes(output), ToBytes(std::to_string(i))) << output;
  }
}

// Headers that declare sizes of nearly 4 GiB around a few bytes of data, handed to the driver on
// its own (the batch refuses them: their data would reach into the next entry). The sizes are
// unsigned (0xFFFFFFFF without a ZIP64 block is 4 GiB less one byte), so the stored copy and the
// decoders that go by a size read on into whatever follows until the archive ends; deflated data
// ends at its last block whatever the sizes say. No case hangs, and what is written is bounded by
// the data, not by the declared sizes.
TEST(HostileArchive, SizesOfNearlyFourGiBAroundTinyData) {
  const ZipEntrySpec stored = StoredEntry("e", ToBytes("tiny stored data"));
  FixedBlock block;
  block.Literals("tiny deflated data");
  const ZipEntrySpec deflated = DeflatedEntry("e", block);
  const ZipEntrySpec shrunk = LegacyEntry("made-hwzip-api/shrink-text100.txt.zip", "text100.txt");
  const ZipEntrySpec reduced = LegacyEntry("made-hwzip-api/reduce1-text100.txt.zip", "text100.txt");
  const ZipEntrySpec imploded =
      LegacyEntry("made-hwzip-api/implode-4k-2trees-text100.txt.zip", "text100.txt");
  constexpr std::uint32_t Huge = 0xFFFFFFFF, Large = 0xFFFFFFF0, BelowTwoGiB = 0x7FFFFFF0;

  struct Case {
    const char* What;
    ZipEntrySpec Entry;
    std::optional<std::uint32_t> LocalPacked, LocalUnpacked;
    std::optional<std::uint32_t> DirectoryPacked;  // what the central record says, if not right
    ResultCode Expected;
  };
  ZipEntrySpec storedDeferred = stored;
  storedDeferred.Flags = FlagDataDescriptor;
  storedDeferred.Trailer = Descriptor::WithSignature;
  const Case cases[] = {
      {"stored, both local sizes 0xFFFFFFFF", stored, Huge, Huge, {}, ResultReadError},
      {"stored, both local sizes 0xFFFFFFF0", stored, Large, Large, {}, ResultReadError},
      {"stored, both local sizes just below 2 GiB: copied until the archive ends",
       stored,
       BelowTwoGiB,
       BelowTwoGiB,
       {},
       ResultReadError},
      // No descriptor stands behind the size the directory records: the data runs up to the one
      // whose size and CRC-32 are those of the bytes before it.
      {"stored, sizes deferred to a central size of 0xFFFFFFFF", storedDeferred, 0, 0, Huge,
       ResultOk},
      {"deflated, compressed 0xFFFFFFFF", deflated, Huge, {}, {}, ResultOk},
      {"deflated, compressed 0xFFFFFFF0", deflated, Large, {}, {}, ResultOk},
      {"deflated, uncompressed 0xFFFFFFFF", deflated, {}, Huge, {}, ResultOk},
      {"deflated, central compressed size 0xFFFFFFFF", deflated, {}, {}, Huge, ResultOk},
      // The next entry's header and data, read as codes, are no valid stream.
      {"shrunk, compressed 0xFFFFFFFF", shrunk, Huge, {}, {}, ResultFormatError},
      {"shrunk, uncompressed 0xFFFFFFFF", shrunk, {}, Huge, {}, ResultOk},
      {"reduced, uncompressed 0xFFFFFFFF", reduced, {}, Huge, {}, ResultReadError},
      {"reduced, uncompressed just below 2 GiB", reduced, {}, BelowTwoGiB, {}, ResultReadError},
      {"imploded, uncompressed 0xFFFFFFFF", imploded, {}, Huge, {}, ResultReadError},
      {"imploded, uncompressed just below 2 GiB", imploded, {}, BelowTwoGiB, {}, ResultReadError},
      {"imploded, compressed 0xFFFFFFFF", imploded, Huge, {}, {}, ResultOk},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ZipEntrySpec entry = c.Entry;
    entry.Name = "e";
    entry.LocalCompressedSize = c.LocalPacked;
    entry.LocalUncompressedSize = c.LocalUnpacked;
    WriteFileBytes(dir / "a.zip",
                   ZipBuilder().Add(entry).Add(StoredEntry("next", Bytes(3000, 'n'))).Build());
    const std::string output = dir / "out/e";
    WriteCounter counter;
    EXPECT_EQ(
        ExtractEntry(dir / "a.zip", output, 0, 0,
                     c.DirectoryPacked.value_or(static_cast<std::uint32_t>(entry.Data.size()))),
        c.Expected);
    EXPECT_LT(counter.Written, 1024 * 1024);
    EXPECT_EQ(fs::exists(output), c.Expected == ResultOk);
    if (c.Expected == ResultOk) {
      const Bytes content = ReadFileBytes(output);
      EXPECT_EQ(content.size(), entry.UncompressedSize);
      EXPECT_EQ(Crc32Of(content), entry.Crc);
    }
    fs::remove_all(dir / "out");
  }
}

// Names with control characters, a NUL, only dots, separators in odd places and bytes that are
// no UTF-8. Control characters and odd bytes are ordinary file name bytes on Linux; a NUL ends
// the name, and a name that ends before its first character names nothing and fails; a component
// of two dots is refused with ResultFormatError; a name of one dot names the target directory
// itself, which no file can replace. Nothing appears outside the target.
TEST(HostileArchive, HostileNames) {
  struct Case {
    const char* What;
    std::string Name;
    ResultCode Expected;
    std::set<std::string> Made;  // below the target
  };
  const Case cases[] = {
      {"control characters",
       "ctl\x01\x02\x1b[31m\x7f.txt",
       ResultOk,
       {"ctl\x01\x02\x1b[31m\x7f.txt"}},
      {"tab, newline and carriage return", "a\tb\nc\r", ResultOk, {"a\tb\nc\r"}},
      {"a NUL ends the name", std::string("cut\0/../../escape", 17), ResultOk, {"cut"}},
      {"a NUL first names nothing", std::string("\0name", 5), ResultFormatError, {}},
      {"separators alone name nothing", "//", ResultFormatError, {}},
      {"one dot", ".", ResultWriteError, {}},
      {"two dots", "..", ResultFormatError, {}},
      {"three dots", "...", ResultOk, {"..."}},
      {"dots as directories", ".../..../f", ResultOk, {".../", ".../..../", ".../..../f"}},
      {"a one-dot directory", "./f", ResultOk, {"f"}},
      {"two dots and a separator", "../", ResultFormatError, {}},
      {"two dots inside", "a/../../escape", ResultFormatError, {}},
      {"two dots between backslashes", "a\\..\\..\\escape", ResultFormatError, {}},
      {"a leading separator stays inside", "/etc/escape", ResultOk, {"etc/", "etc/escape"}},
      {"bytes that are no UTF-8", "\xff\xfe.bin", ResultOk, {"\xff\xfe.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    WriteFileBytes(dir / "a.zip",
                   ZipBuilder().Add(StoredEntry(c.Name, ToBytes("hostile"))).Build());
    MemoryLineList log;
    EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log), c.Expected);
    std::set<std::string> expected = {"a.zip", "out/"};
    for (const std::string& made : c.Made) {
      expected.insert("out/" + made);
      if (made.back() != '/') {
        EXPECT_EQ(ReadFileBytes(dir / ("out/" + made)), ToBytes("hostile"));
      }
    }
    EXPECT_EQ(TreeOf(dir.Path()), expected);
  }
}

// Names 300 components deep: an output path of exactly the path limit is written level by level;
// one byte more, or a name that is itself cut at the limit, is refused with ResultWriteError
// before any level is made. A component longer than the file system allows fails the creation.
TEST(HostileArchive, NamesThreeHundredComponentsDeep) {
  TempDir dir;
  const std::string target = dir / "out";
  auto levels = [](const char* format) {
    std::string name;
    for (int level = 0; level < 299; ++level)
      name += Numbered(format, level);
    return name;
  };
  // 299 directory levels of 12 characters and a file name filling the path up to its length.
  auto deepName = [&target, &levels](std::size_t pathLength) {
    const std::string name = levels("level%07d/");
    const std::size_t file = pathLength - target.size() - 1 - name.size();
    EXPECT_TRUE(file > 0 && file <= 255) << file;
    return name + std::string(file, 'f');
  };
  struct Case {
    const char* What;
    std::string Name;
    ResultCode Expected;
  };
  const Case cases[] = {
      {"a path of exactly the limit", deepName(platform::PathLimit), ResultOk},
      {"a path one byte beyond the limit", deepName(platform::PathLimit + 1), ResultWriteError},
      {"a name of 6000 bytes, cut at the limit", levels("level%014d/") + "file", ResultWriteError},
      {"a component beyond the file system's limit", std::string(300, 'c'), ResultWriteError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileBytes(dir / "a.zip", ZipBuilder().Add(StoredEntry(c.Name, ToBytes("deep"))).Build());
    MemoryLineList log;
    EXPECT_EQ(ExtractArchive(dir / "a.zip", target, log), c.Expected);
    if (c.Expected == ResultOk) {
      EXPECT_EQ(ReadFileBytes(target + "/" + c.Name), ToBytes("deep"));
      const fs::path name(c.Name);
      EXPECT_EQ(std::distance(name.begin(), name.end()), 300);
    } else {
      EXPECT_TRUE(fs::is_empty(target));
    }
    fs::remove_all(target);
  }
}

// Flag bit 3 on every method, with the sizes in the local header and with them deferred (0), the
// CRC only in the descriptor. With sizes, every method decodes its data and the descriptor behind
// it gives the CRC. Deferred: the stored entry takes the central directory's size, inflate finds
// its own end, the shrunk entry has no bit budget (ResultNotSupported), and the reduced and
// imploded entries decode on through the descriptor and everything behind it until the archive
// ends (ResultReadError).
TEST(HostileArchive, DescriptorFlagOnEveryMethod) {
  FixedBlock block;
  block.Literals("deflated behind a descriptor flag");
  struct Case {
    const char* What;
    ZipEntrySpec Entry;
    ResultCode Deferred;
  };
  const Case cases[] = {
      {"stored", StoredEntry("e", ToBytes("stored behind a descriptor flag")), ResultOk},
      {"shrunk", LegacyEntry("made-hwzip-api/shrink-text100.txt.zip", "text100.txt"),
       ResultNotSupported},
      {"reduced 1", LegacyEntry("made-hwzip-api/reduce1-text100.txt.zip", "text100.txt"),
       ResultReadError},
      {"reduced 2", LegacyEntry("made-hwzip-api/reduce2-text100.txt.zip", "text100.txt"),
       ResultReadError},
      {"reduced 3", LegacyEntry("made-hwzip-api/reduce3-text100.txt.zip", "text100.txt"),
       ResultReadError},
      {"reduced 4", LegacyEntry("made-hwzip-api/reduce4-text100.txt.zip", "text100.txt"),
       ResultReadError},
      {"imploded", LegacyEntry("made-hwzip-api/implode-8k-3trees-text100.txt.zip", "text100.txt"),
       ResultReadError},
      {"deflated", DeflatedEntry("e", block), ResultOk},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (const bool deferred : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.What << (deferred ? ", sizes deferred" : ", sizes given"));
      ZipEntrySpec entry = c.Entry;
      entry.Name = "e";
      entry.Flags |= FlagDataDescriptor;
      entry.Trailer = Descriptor::WithSignature;
      entry.LocalCrc = 0;
      if (deferred) entry.LocalCompressedSize = entry.LocalUncompressedSize = 0;
      WriteFileBytes(dir / "a.zip",
                     ZipBuilder().Add(entry).Add(StoredEntry("next", ToBytes("next"))).Build());
      const std::string output = dir / "e";
      const ResultCode expected = deferred ? c.Deferred : ResultOk;
      EXPECT_EQ(
          ExtractEntry(dir / "a.zip", output, 0, 0, static_cast<std::uint32_t>(entry.Data.size())),
          expected);
      EXPECT_EQ(fs::exists(output), expected == ResultOk);
      if (expected == ResultOk) {
        const Bytes content = ReadFileBytes(output);
        EXPECT_EQ(content.size(), entry.UncompressedSize);
        EXPECT_EQ(Crc32Of(content), entry.Crc);
        fs::remove(output);
      }
    }
  }
}

// A local header that contradicts its central record: the driver goes by the local header for
// method, flags, sizes, CRC and where the data begins, and by the central record only for the
// name the output gets (and whether it is refused); the data the local header declares must
// still end before the next entry's header. The entry is followed by another stored one.
TEST(HostileArchive, LocalAndCentralHeadersThatDisagree) {
  const std::string text = "the content as the local header describes it\n";
  const Bytes content = ToBytes(text);
  FixedBlock block;
  block.Literals(text);
  auto stored = [&content](auto change) {
    ZipEntrySpec entry = StoredEntry("entry.txt", content);
    change(entry);
    return entry;
  };
  auto deflated = [&block](auto change) {
    ZipEntrySpec entry = DeflatedEntry("entry.txt", block);
    change(entry);
    return entry;
  };
  const std::uint32_t crc = Crc32Of(content);
  const auto size = static_cast<std::uint32_t>(content.size());
  struct Case {
    const char* What;
    ZipEntrySpec Entry;
    ResultCode Expected;
  };
  const Case cases[] = {
      {"method: central stored, local deflated", deflated([](auto& e) {
         e.Method = Method::Stored;
         e.LocalMethod = Method::Deflated;
       }),
       ResultOk},
      {"method: central deflated, local stored", stored([](auto& e) {
         e.Method = Method::Deflated;
         e.LocalMethod = Method::Stored;
       }),
       ResultOk},
      {"method: central unsupported, local stored", stored([](auto& e) {
         e.Method = 99;
         e.LocalMethod = Method::Stored;
       }),
       ResultOk},
      {"method: local unsupported", stored([](auto& e) { e.LocalMethod = 7; }), ResultNotSupported},
      // The copied data is longer than the local header says the content is.
      {"method: local stored over deflated data",
       deflated([](auto& e) { e.LocalMethod = Method::Stored; }), ResultFormatError},
      {"CRC: central wrong", stored([crc](auto& e) {
         e.Crc = crc ^ 1;
         e.LocalCrc = crc;
       }),
       ResultOk},
      {"CRC: local wrong", stored([crc](auto& e) { e.LocalCrc = crc ^ 1; }), ResultCrcError},
      {"sizes: central wrong", stored([size](auto& e) {
         e.Data.resize(size + 500, '?');  // the central sizes cover bytes behind the data
         e.UncompressedSize = 7;
         e.LocalCompressedSize = e.LocalUncompressedSize = size;
       }),
       ResultOk},
      {"sizes: local too small", stored([size](auto& e) { e.LocalCompressedSize = size - 10; }),
       ResultCrcError},
      // The data would reach into the next entry's local header.
      {"sizes: local too large", stored([size](auto& e) { e.LocalCompressedSize = size + 10; }),
       ResultFormatError},
      {"flags: central encrypted", stored([](auto& e) {
         e.Flags = FlagEncrypted;
         e.LocalFlags = 0;
       }),
       ResultOk},
      {"flags: local encrypted", stored([](auto& e) { e.LocalFlags = FlagEncrypted; }),
       ResultEncrypted},
      {"flags: central descriptor", stored([](auto& e) {
         e.Flags = FlagDataDescriptor;
         e.LocalFlags = 0;
       }),
       ResultOk},
      // The next local header is read as the descriptor: its signature becomes the CRC.
      {"flags: local descriptor without one",
       stored([](auto& e) { e.LocalFlags = FlagDataDescriptor; }), ResultCrcError},
      {"name: the local one leaves the target",
       stored([](auto& e) { e.LocalName = "../../local.txt"; }), ResultOk},
      {"name: the central one leaves the target", stored([](auto& e) {
         e.Name = "../central.txt";
         e.LocalName = "local.txt";
       }),
       ResultFormatError},
      {"name: a longer local one moves the data",
       stored([](auto& e) { e.LocalName = std::string(300, 'l'); }), ResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    WriteFileBytes(dir / "a.zip",
                   ZipBuilder().Add(c.Entry).Add(StoredEntry("next.txt", ToBytes("next"))).Build());
    MemoryLineList log;
    EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log), c.Expected);
    std::set<std::string> expected = {"a.zip", "out/", "out/next.txt"};
    if (c.Expected == ResultOk) {
      expected.insert("out/" + c.Entry.Name);
      EXPECT_EQ(ReadFileBytes(dir / ("out/" + c.Entry.Name)), content);
    }
    EXPECT_EQ(TreeOf(dir.Path()), expected);
    EXPECT_EQ(ReadFileBytes(dir / "out/next.txt"), ToBytes("next"));
  }
}

}  // namespace

namespace {

// ZIP64 end records and extra blocks that lie, disagree with each other or point anywhere. The
// directory is found where it is (a locator pointing elsewhere is passed over for the record in
// front of it, a directory offset beyond the file for the end record's position less the
// directory's size, while the entries' offsets are right), and each entry is held to what its local
// header says and to its own bytes: a size or offset beyond the file fails that entry alone, with
// nothing written for it.
TEST(HostileArchive, Zip64RecordsThatLieDisagreeOrPointAnywhere) {
  constexpr std::uint64_t Far = std::uint64_t{1} << 40;
  auto build = [](std::optional<Zip64EndSpec> end, ZipEntrySpec second) {
    ZipBuilder builder;
    builder.Add(StoredEntry("a.txt", ToBytes("alpha"))).Add(second);
    if (end) builder.Zip64End(*end);
    return builder.Build();
  };
  const ZipEntrySpec beta = StoredEntry("b.txt", ToBytes("beta"));
  auto betaWith = [&beta](auto change) {
    ZipEntrySpec entry = beta;
    change(entry);
    return entry;
  };
  const Bytes prefix(1000, 'x');
  struct Case {
    const char* What;
    Bytes Archive;
    ResultCode Expected;
    std::set<std::string> Files;
  };
  const Case cases[] = {
      {"a ZIP64 end record as tools write it",
       build(Zip64EndSpec{}, beta),
       ResultOk,
       {"a.txt", "b.txt"}},
      {"the locator points beyond the file",
       build(Zip64EndSpec{{}, {}, Far}, beta),
       ResultOk,
       {"a.txt", "b.txt"}},
      {"the locator points at the first local header",
       build(Zip64EndSpec{{}, {}, 0}, beta),
       ResultOk,
       {"a.txt", "b.txt"}},
      {"the directory offset lies beyond the file",
       build(Zip64EndSpec{Far, {}, {}}, beta),
       ResultOk,
       {"a.txt", "b.txt"}},
      {"the directory size is beyond the file",
       build(Zip64EndSpec{{}, Far, {}}, beta),
       ResultOk,
       {"a.txt", "b.txt"}},
      {"behind other data that the offsets do not count",
       Concat({prefix, build(Zip64EndSpec{}, beta)}),
       ResultOk,
       {"a.txt", "b.txt"}},
      {"the central record's ZIP64 sizes disagree with the local header",
       build(Zip64EndSpec{}, betaWith([Far](ZipEntrySpec& e) {
               e.CentralCompressedSize = e.UncompressedSize = 0xFFFFFFFF;
               e.Extra = Zip64Block({Far, Far});
               e.LocalExtra = Bytes{};
             })),
       ResultOk,
       {"a.txt", "b.txt"}},
      {"the local ZIP64 block claims data beyond the file",
       build({}, betaWith([Far](ZipEntrySpec& e) {
               e.LocalCompressedSize = e.LocalUncompressedSize = 0xFFFFFFFF;
               e.LocalExtra = Zip64Block({4, Far});
             })),
       ResultFormatError,
       {"a.txt"}},
      {"local sizes at the ZIP64 marker without a ZIP64 block",
       build({}, betaWith([](ZipEntrySpec& e) {
               e.LocalCompressedSize = e.LocalUncompressedSize = 0xFFFFFFFF;
             })),
       ResultFormatError,
       {"a.txt"}},
      {"the local ZIP64 block declares less output than the data holds",
       build({}, betaWith([](ZipEntrySpec& e) {
               e.LocalCompressedSize = e.LocalUncompressedSize = 0xFFFFFFFF;
               e.LocalExtra = Zip64Block({3, 4});
             })),
       ResultFormatError,
       {"a.txt"}},
      {"the header offset from the ZIP64 block lies beyond the file",
       build({}, betaWith([Far](ZipEntrySpec& e) {
               e.CentralHeaderOffset = 0xFFFFFFFF;
               e.Extra = Zip64Block({Far});
               e.LocalExtra = Bytes{};
             })),
       ResultFormatError,
       {"a.txt"}},
      {"the header offset is at the marker and the ZIP64 block too short for it",
       build({}, betaWith([](ZipEntrySpec& e) {
               e.CentralHeaderOffset = 0xFFFFFFFF;
               e.Extra = Concat({Bytes{1, 0, 4, 0}, Bytes{1, 2, 3, 4}});
               e.LocalExtra = Bytes{};
             })),
       ResultFormatError,
       {"a.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    WriteFileBytes(dir / "a.zip", c.Archive);
    MemoryLineList log;
    EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log), c.Expected);
    EXPECT_EQ(TreeOf(dir.Path() / "out"), c.Files);
    for (const std::string& file : c.Files) {
      EXPECT_EQ(ReadFileBytes(dir / ("out/" + file)), ToBytes(file == "a.txt" ? "alpha" : "beta"));
    }
  }
}

}  // namespace
