// Damaged archives: central records that lead nowhere or give wrong sizes, offsets that are off
// for some entries or for all of them, end records that are gone, hidden in a flood of
// signatures or followed by junk, and archives whose directory cannot be used at all, which are
// extracted and listed from their local headers. Every entry that can be read must come out byte
// for byte, every other one must fail without leaving a file, and the bombs stay refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "archive/ByteOrder.h"
#include "archive/ExtractRun.h"
#include "archive/PasswordSource.h"
#include "archive/UnZipLib.h"
#include "archive/unzip.h"
#include "platform/FaultHook.h"
#include "testkit/FaultHookScope.h"
#include "testkit/ZipBuilder.h"
#include "testkit/ZipReader.h"
#include "tests/support/Deflate.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

void PutU32At(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int b = 0; b < 4; ++b)
    bytes[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(value >> 8 * b);
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// Where the records of an archive without comment, ZIP64 records or data in front lie.
struct Layout {
  std::size_t EndRecord;
  std::size_t Directory;
  std::vector<std::size_t> Records;  // each central record, in directory order
};

Layout LayoutOf(const Bytes& archive) {
  Layout layout{archive.size() - EndRecord::Size, 0, {}};
  EXPECT_EQ(ReadU32(&archive[layout.EndRecord]), EndRecordSignature);
  layout.Directory = ReadU32(&archive[layout.EndRecord + EndRecord::DirectoryOffset]);
  for (std::size_t at = layout.Directory; at < layout.EndRecord;) {
    EXPECT_EQ(ReadU32(&archive[at]), CentralHeaderSignature);
    layout.Records.push_back(at);
    at += CentralHeader::Size + ReadU16(&archive[at + CentralHeader::NameLength]) +
          ReadU16(&archive[at + CentralHeader::ExtraLength]) +
          ReadU16(&archive[at + CentralHeader::CommentLength]);
  }
  return layout;
}

// Answers every question for a password with the one of the tool archives.
class ToolPassword : public PasswordSource {
 public:
  std::optional<Password> Ask(const std::string&, int) override { return Password("secret"); }
};

struct Extraction {
  ResultCode Result;
  std::vector<std::string> Log;
};

// Writes the archive as a.zip into dir and extracts it into dir/out.
Extraction Extract(const TempDir& dir, const Bytes& archive, PasswordSource* passwords = nullptr) {
  WriteFileBytes(dir / "a.zip", archive);
  MemoryLineList log;
  const ResultCode result = ExtractArchive(dir / "a.zip", dir / "out", log, {}, passwords);
  return {result, log.Lines};
}

std::vector<std::string> ListText(const std::string& path) {
  MemoryLineList lines;
  ListArchive(path, lines, false);
  return lines.Lines;
}

// The file at path holds content.
void ExpectFile(const std::string& path, const Bytes& content) {
  ASSERT_TRUE(fs::exists(path)) << path << " is missing";
  EXPECT_EQ(ReadFileBytes(path), content) << path;
}

// The regular files below root, relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const std::string& path : TreeOf(root)) {
    if (path.back() != '/') files.insert(path);
  }
  return files;
}

// The file entries of a tool archive came out below root as content.tsv records them, but for
// those named in missing, of which no file is left; no other file is there.
void ExpectToolContent(const fs::path& root, const std::string& archive,
                       const std::set<std::string>& missing = {}) {
  const auto expected = ToolArchiveContent(archive);
  ASSERT_FALSE(expected.empty()) << archive;
  std::set<std::string> names;
  for (const auto& [name, file] : expected) {
    if (missing.count(name)) continue;
    names.insert(name);
    const fs::path path = root / name;
    if (!fs::exists(path)) continue;  // reported by the comparison of the names below
    EXPECT_EQ(Sha256Hex(ReadFileBytes(path.string())), file.Sha256) << name;
  }
  EXPECT_EQ(FilesBelow(root), names);
}

// The entries of an archive in the order their local headers stand.
std::vector<ZipEntry> EntriesByOffset(const std::string& path) {
  std::vector<ZipEntry> entries = ReadZipDirectory(path);
  std::stable_sort(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) {
    return a.LocalHeaderOffset < b.LocalHeaderOffset;
  });
  return entries;
}

// A deflated entry of one final block with the fixed codes, holding text as literals.
ZipEntrySpec FixedDeflatedEntry(const std::string& name, std::string_view text) {
  Deflate stream;
  stream.Header(true, Deflate::Fixed).Literals(FixedLiteralCode(), text).End(FixedLiteralCode());
  ZipEntrySpec entry;
  entry.Name = name;
  entry.Method = Method::Deflated;
  entry.Data = stream.bits.Finish();
  entry.UncompressedSize = static_cast<std::uint32_t>(text.size());
  entry.Crc = Crc32Of(ToBytes(text));
  return entry;
}

// Text of size bytes that holds no signature.
Bytes FillerText(std::size_t size, char first) {
  Bytes text(size);
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<std::uint8_t>(first + static_cast<char>(i % 23));
  return text;
}

// --- Overlap is judged on the headers that really stand there ---

// Two records that lead to no local header, one past the end of the file and one into the data
// of the entry before it, claim no bytes: they fail alone, and the entries around them come out.
TEST(DamagedArchive, RecordsThatLeadToNoHeaderFailAloneAndStopNoOtherEntry) {
  const Bytes first = FillerText(800, 'a');
  const Bytes second = ToBytes("the entry behind the records that lead nowhere");
  ZipEntrySpec beyond = StoredEntry("beyond/eof.txt", ToBytes("never there"));
  beyond.CentralOnly = true;
  beyond.CentralHeaderOffset = 0x00FFFFFF;
  ZipEntrySpec inside = StoredEntry("wrong/sig.txt", ToBytes("no header here"));
  inside.CentralOnly = true;
  inside.CentralHeaderOffset = 40;  // good1.txt's data starts at 39
  const Bytes archive = ZipBuilder()
                            .Add(StoredEntry("good1.txt", first))
                            .Add(beyond)
                            .Add(inside)
                            .Add(StoredEntry("good2.txt", second))
                            .Build();
  ASSERT_LT(archive.size(), 0x00FFFFFFu);

  TempDir dir;
  const Extraction run = Extract(dir, archive);
  EXPECT_EQ(run.Result, ResultFormatError);
  EXPECT_EQ(run.Log,
            (std::vector<std::string>{"   Entpacke good1.txt", "   Entpacke beyond/eof.txt",
                                      "   Entpacke wrong/sig.txt", "   Entpacke good2.txt"}));
  EXPECT_EQ(TreeOf(dir.Path() / "out"), (std::set<std::string>{"good1.txt", "good2.txt"}));
  ExpectFile(dir / "out/good1.txt", first);
  ExpectFile(dir / "out/good2.txt", second);
}

// Python's archives with every central compressed size patched to lie, while the local headers
// are right or leave the sizes to a descriptor: the local header, the stream's own end or the
// descriptor whose size and CRC-32 match the bytes before it tell where each entry ends, and
// every entry comes out. The lies reach over the next entries and past the end of the file.
TEST(DamagedArchive, CentralCompressedSizesThatLieAreNotNeeded) {
  struct Lie {
    const char* What;
    std::function<std::uint32_t(std::uint32_t, std::size_t)> Size;  // from the true size, file
  };
  const Lie lies[] = {
      {"past the end of the file",
       [](std::uint32_t size, std::size_t file) {
         return size + static_cast<std::uint32_t>(file);
       }},
      {"over the next entries", [](std::uint32_t size, std::size_t) { return size + 1000; }},
      {"half the true size", [](std::uint32_t size, std::size_t) { return size / 2; }},
  };
  for (const char* name : {"python-l9.zip", "python-stored.zip", "python-stream-deflated.zip",
                           "python-stream-stored.zip", "python-stream-bzip2.zip"}) {
    for (const Lie& lie : lies) {
      SCOPED_TRACE(std::string(name) + ", central sizes " + lie.What);
      Bytes archive = ReadFileBytes(ToolArchive(name));
      for (const std::size_t record : LayoutOf(archive).Records) {
        const std::size_t field = record + CentralHeader::PackedSize;
        PutU32At(archive, field, lie.Size(ReadU32(&archive[field]), archive.size()));
      }
      TempDir dir;
      EXPECT_EQ(Extract(dir, archive).Result, ResultOk);
      ExpectToolContent(dir.Path() / "out", name);
    }
  }
}

// Sizes deferred to descriptors, made field by field: a stored entry that holds a whole archive
// of Python's with descriptors of its own (signatures and sizes that belong to other bytes) and
// a deflated one, each with a central size that lies. The stored data runs up to its own
// descriptor; the stream ends itself.
TEST(DamagedArchive, DeferredSizesWithCentralSizesThatLie) {
  const Bytes inner = ReadFileBytes(ToolArchive("python-stream-stored.zip"));
  auto deferred = [](ZipEntrySpec entry, std::uint32_t centralSize) {
    entry.Flags |= FlagDataDescriptor;
    entry.Trailer = Descriptor::WithSignature;
    entry.LocalCompressedSize = entry.LocalUncompressedSize = entry.LocalCrc = 0;
    entry.CentralCompressedSize = centralSize;
    return entry;
  };
  const std::string text = "deflated, its sizes in the descriptor only";
  const auto innerSize = static_cast<std::uint32_t>(inner.size());
  struct Case {
    const char* What;
    std::uint32_t InnerSize, DeflatedSize;  // the central compressed sizes
  };
  const Case cases[] = {
      {"too large", innerSize + 5000, 0x00FFFFFF},
      {"too small", innerSize / 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const Bytes archive =
        ZipBuilder()
            .Add(deferred(StoredEntry("inner.zip", inner), c.InnerSize))
            .Add(deferred(FixedDeflatedEntry("deflated.txt", text), c.DeflatedSize))
            .Add(StoredEntry("last.txt", ToBytes("last")))
            .Build();
    TempDir dir;
    EXPECT_EQ(Extract(dir, archive).Result, ResultOk);
    EXPECT_EQ(FilesBelow(dir.Path() / "out"),
              (std::set<std::string>{"inner.zip", "deflated.txt", "last.txt"}));
    ExpectFile(dir / "out/inner.zip", inner);
    ExpectFile(dir / "out/deflated.txt", ToBytes(text));
    ExpectFile(dir / "out/last.txt", ToBytes("last"));
  }
}

// A deflated entry whose stored block quotes the next entry's local header and data, with a
// local compressed size that covers them, as an overlapping bomb of deflated entries is made:
// the stream runs through the claimed header, so the entry is refused and the quoted one comes
// out. A stream that really ends before the next header may be declared longer: that entry
// comes out too.
TEST(DamagedArchive, DeflatedDataThatQuotesTheNextHeaderIsRefused) {
  const Bytes quotedContent = ToBytes("the quoted entry, header and data");
  auto build = [&](const ZipEntrySpec& first) {
    return ZipBuilder().Add(first).Add(StoredEntry("quoted.txt", quotedContent));
  };
  // The quoted entry's record: its header, name and data, up to the central directory.
  const std::size_t quotedLength =
      LocalHeader::Size + std::string("quoted.txt").size() + quotedContent.size();
  ZipEntrySpec quoting;
  quoting.Name = "quoting.bin";
  quoting.Method = Method::Deflated;
  // One final stored block (BFINAL 1, BTYPE 00) of quotedLength bytes: LEN and its complement.
  quoting.Data = {
      0x01, static_cast<std::uint8_t>(quotedLength), static_cast<std::uint8_t>(quotedLength >> 8),
      static_cast<std::uint8_t>(~quotedLength), static_cast<std::uint8_t>(~quotedLength >> 8)};
  quoting.LocalCompressedSize = quoting.CentralCompressedSize =
      static_cast<std::uint32_t>(quoting.Data.size() + quotedLength);
  quoting.UncompressedSize = static_cast<std::uint32_t>(quotedLength);
  const ZipBuilder layout = build(quoting);
  const Bytes firstBuild = layout.Build();
  const std::size_t quotedHeader = layout.LocalHeaderOffsets()[1];
  const Bytes quoted = Slice(firstBuild, quotedHeader, quotedHeader + quotedLength);
  ASSERT_EQ(LayoutOf(firstBuild).Directory, quotedHeader + quotedLength);
  quoting.Crc = Crc32Of(quoted);

  TempDir dir;
  WriteFileBytes(dir / "a.zip", build(quoting).Build());
  // The driver on its own, without the bounds of the batch, decodes the quote.
  ASSERT_EQ(ExtractEntry(dir / "a.zip", dir / "alone.bin", 0, 0), ResultOk);
  ExpectFile(dir / "alone.bin", quoted);
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log), ResultFormatError);
  EXPECT_EQ(log.Lines.size(), 2u);
  EXPECT_EQ(TreeOf(dir.Path() / "out"), std::set<std::string>{"quoted.txt"});
  ExpectFile(dir / "out/quoted.txt", quotedContent);

  ZipEntrySpec declaredLonger = FixedDeflatedEntry("longer.txt", "ends before the next header");
  declaredLonger.LocalCompressedSize = declaredLonger.CentralCompressedSize =
      static_cast<std::uint32_t>(declaredLonger.Data.size() + quotedLength);
  const TempDir other;
  EXPECT_EQ(Extract(other, build(declaredLonger).Build()).Result, ResultOk);
  ExpectFile(other / "out/longer.txt", ToBytes("ends before the next header"));
  ExpectFile(other / "out/quoted.txt", quotedContent);
}

// --- Offsets repaired entry by entry ---

// A writer that forgot the 16 bytes of the first entry's descriptor: that entry's offset is
// right (0), the directory's and the other entries' are 16 too small. The directory is found
// from the end record's place, the shift applies where a header stands at the shifted offset,
// and the first entry is found at its own.
TEST(DamagedArchive, OffsetsOffByAForgottenDescriptorAreRepairedPerEntry) {
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "sizes deferred to the descriptor" : "sizes in the local header too");
    ZipEntrySpec first = StoredEntry("first.txt", ToBytes("stored, with a descriptor behind it"));
    first.Flags = FlagDataDescriptor;
    first.Trailer = Descriptor::WithSignature;
    if (deferred) first.LocalCompressedSize = first.LocalUncompressedSize = first.LocalCrc = 0;
    Bytes archive = ZipBuilder()
                        .Add(first)
                        .Add(StoredEntry("second.txt", ToBytes("second")))
                        .Add(FixedDeflatedEntry("third.txt", "third, deflated"))
                        .Build();
    const Layout layout = LayoutOf(archive);
    PutU32At(archive, layout.EndRecord + EndRecord::DirectoryOffset,
             static_cast<std::uint32_t>(layout.Directory - 16));
    for (std::size_t i = 1; i < layout.Records.size(); ++i) {
      const std::size_t field = layout.Records[i] + CentralHeader::LocalHeaderOffset;
      PutU32At(archive, field, ReadU32(&archive[field]) - 16);
    }
    TempDir dir;
    const Extraction run = Extract(dir, archive);
    EXPECT_EQ(run.Result, ResultOk);
    EXPECT_EQ(run.Log.size(), 3u);
    ExpectFile(dir / "out/first.txt", ToBytes("stored, with a descriptor behind it"));
    ExpectFile(dir / "out/second.txt", ToBytes("second"));
    ExpectFile(dir / "out/third.txt", ToBytes("third, deflated"));
  }
}

// Offsets that are all too far or lead past the end of the file, and offsets of an archive
// behind another one (cat old.zip new.zip).
TEST(DamagedArchive, OffsetsThatAreWrongForTheWholeArchive) {
  const std::string python = ToolArchive("python-l9.zip");
  {
    SCOPED_TRACE("the first 32 bytes cut off: every offset 32 too far");
    const Bytes intact = ZipBuilder()
                             .Add(StoredEntry("padding.bin", FillerText(100, 'p')))
                             .Add(StoredEntry("intact.txt", ToBytes("the entry behind the cut")))
                             .Add(FixedDeflatedEntry("deflated.txt", "and a deflated one"))
                             .Build();
    const Bytes cut = Slice(intact, 32, intact.size());
    TempDir dir;
    const Extraction run = Extract(dir, cut);
    EXPECT_EQ(run.Result, ResultFormatError);  // the padding entry's header is gone
    EXPECT_EQ(run.Log,
              (std::vector<std::string>{"   Entpacke padding.bin", "   Entpacke intact.txt",
                                        "   Entpacke deflated.txt"}));
    EXPECT_EQ(TreeOf(dir.Path() / "out"), (std::set<std::string>{"intact.txt", "deflated.txt"}));
    ExpectFile(dir / "out/intact.txt", ToBytes("the entry behind the cut"));
    ExpectFile(dir / "out/deflated.txt", ToBytes("and a deflated one"));
  }
  {
    SCOPED_TRACE("a directory offset of 10^8, the directory right before the end record");
    Bytes archive = ReadFileBytes(python);
    PutU32At(archive, archive.size() - EndRecord::Size + EndRecord::DirectoryOffset, 100000000);
    TempDir dir;
    EXPECT_EQ(Extract(dir, archive).Result, ResultOk);
    ExpectToolContent(dir.Path() / "out", "python-l9.zip");
  }
  {
    // The old archive's first two entries have the new one's sizes, so that the new offsets,
    // taken as they are, lead to the old headers; the third differs, so that no central record
    // stands at the new directory offset. The offsets moved by the old archive win.
    SCOPED_TRACE("an archive behind an older one of the same names");
    auto archive = [](char first, const std::string& third) {
      return ZipBuilder()
          .Add(StoredEntry("one.txt", FillerText(300, first)))
          .Add(StoredEntry("two.txt", FillerText(40, static_cast<char>(first + 1))))
          .Add(StoredEntry("three.txt", ToBytes(third)))
          .Build();
    };
    const Bytes old = archive('a', "the old third entry, a little longer than the new one");
    const Bytes now = archive('A', "the new third entry");
    const std::size_t directory = LayoutOf(now).Directory;
    ASSERT_NE(ReadU32(&old[directory]), CentralHeaderSignature);
    TempDir dir;
    EXPECT_EQ(Extract(dir, Concat({old, now})).Result, ResultOk);
    EXPECT_EQ(FilesBelow(dir.Path() / "out"),
              (std::set<std::string>{"one.txt", "two.txt", "three.txt"}));
    ExpectFile(dir / "out/one.txt", FillerText(300, 'A'));
    ExpectFile(dir / "out/two.txt", FillerText(40, 'B'));
    ExpectFile(dir / "out/three.txt", ToBytes("the new third entry"));
  }
}

// --- Entries salvaged by their local headers ---

// What is done to an archive so that its central directory cannot be found or read.
struct Damage {
  const char* What;
  std::function<Bytes(const Bytes&)> Apply;
  bool CutsLastEntry;  // the last entry's data is cut: that entry fails
};

std::vector<Damage> Damages(const std::vector<ZipEntry>& byOffset) {
  const ZipEntry last = byOffset.back();
  return {
      {"cut inside the central directory",
       [](const Bytes& a) {
         const Layout layout = LayoutOf(a);
         return Slice(a, 0, layout.Directory + (layout.EndRecord - layout.Directory) / 2);
       },
       false},
      {"end signature damaged",
       [](const Bytes& a) {
         Bytes damaged = a;
         damaged[damaged.size() - EndRecord::Size + 3] = 7;
         return damaged;
       },
       false},
      {"first central record damaged",
       [](const Bytes& a) {
         Bytes damaged = a;
         damaged[LayoutOf(a).Directory + 2] = 'x';
         return damaged;
       },
       false},
      {"cut inside the last entry's data",
       [last](const Bytes& a) { return Slice(a, 0, last.DataOffset + last.CompressedSize / 2); },
       true},
  };
}

// Archives of other tools (sizes in the headers, or deferred to descriptors behind deflated,
// stored, bzip2 and LZMA data; traditional encryption), damaged so that only their local
// headers lead to the entries: every complete entry comes out byte for byte, the log is the
// intact archive's, and the archive counts as failed. An entry whose data is cut fails and
// leaves no file.
TEST(DamagedArchive, ToolArchivesAreSalvagedByTheirLocalHeaders) {
  const char* archives[] = {
      "infozip-l6.zip",
      "7zz-mx9.zip",
      "python-lzma.zip",
      "python-stream-deflated.zip",
      "python-stream-stored.zip",
      "python-stream-lzma.zip",
      "infozip-pipe-deflated.zip",
      "bsdtar.zip",
      "infozip-encrypted.zip",
      "infozip-zipcrypto-stored.zip",
      "infozip-zipcrypto-deflated.zip",
  };
  for (const char* name : archives) {
    const std::string path = ToolArchive(name);
    const Bytes intact = ReadFileBytes(path);
    const std::vector<ZipEntry> byOffset = EntriesByOffset(path);
    ASSERT_GE(byOffset.size(), 2u);
    ASSERT_GE(byOffset.back().CompressedSize, 2u) << name << ": the last entry cannot be cut";
    ToolPassword password;
    const TempDir intactDir;
    const Extraction expected = Extract(intactDir, intact, &password);
    ASSERT_EQ(expected.Result, ResultOk) << name;
    for (const Damage& damage : Damages(byOffset)) {
      SCOPED_TRACE(std::string(name) + ", " + damage.What);
      TempDir dir;
      const Extraction run = Extract(dir, damage.Apply(intact), &password);
      EXPECT_EQ(run.Result, ResultFormatError);
      EXPECT_EQ(run.Log, expected.Log);
      std::set<std::string> missing;
      if (damage.CutsLastEntry) missing.insert(byOffset.back().Name);
      ExpectToolContent(dir.Path() / "out", name, missing);
    }
  }
}

// A script in front of an archive that is cut short, and an archive whose second local header
// is damaged: the walk starts at the first header behind the script, and stops where no header
// stands, leaving the entries behind it alone.
TEST(DamagedArchive, TheWalkStartsBehindDataInFrontAndStopsAtDamage) {
  {
    SCOPED_TRACE("a script in front, cut inside the directory");
    const Bytes intact = ReadFileBytes(ToolArchive("infozip-l6.zip"));
    const Layout layout = LayoutOf(intact);
    const Bytes script = ToBytes("#!/bin/sh\necho 'an installer'\nexit 0\n");
    TempDir dir;
    const Extraction run = Extract(dir, Concat({script, Slice(intact, 0, layout.Records[1] + 10)}));
    EXPECT_EQ(run.Result, ResultFormatError);
    EXPECT_EQ(run.Log.size(), layout.Records.size());
    ExpectToolContent(dir.Path() / "out", "infozip-l6.zip");
  }
  {
    // The search reads the file in pieces of 64 KB: the first header's signature stands in the
    // last bytes of the first piece, the rest of the header in the next one.
    SCOPED_TRACE("data in front up to just before a piece's end, no end record");
    const Bytes intact = ReadFileBytes(ToolArchive("infozip-l6.zip"));
    const Layout layout = LayoutOf(intact);
    const Bytes prefix(64 * 1024 - 6, 'x');
    TempDir dir;
    const Extraction run = Extract(dir, Concat({prefix, Slice(intact, 0, layout.Directory)}));
    EXPECT_EQ(run.Result, ResultFormatError);
    EXPECT_EQ(run.Log.size(), layout.Records.size());
    ExpectToolContent(dir.Path() / "out", "infozip-l6.zip");
  }
  {
    SCOPED_TRACE("the second local header damaged, no end record");
    ZipBuilder builder;
    builder.Add(StoredEntry("one.txt", ToBytes("one")))
        .Add(StoredEntry("two.txt", ToBytes("two")))
        .Add(StoredEntry("three.txt", ToBytes("three")));
    Bytes archive = builder.Build();
    archive[builder.LocalHeaderOffsets()[1] + 3] = 0;
    archive[archive.size() - EndRecord::Size + 3] = 7;  // the end record's signature
    TempDir dir;
    const Extraction run = Extract(dir, archive);
    EXPECT_EQ(run.Result, ResultFormatError);
    EXPECT_EQ(run.Log, std::vector<std::string>{"   Entpacke one.txt"});
    EXPECT_EQ(TreeOf(dir.Path() / "out"), std::set<std::string>{"one.txt"});
    ExpectFile(dir / "out/one.txt", ToBytes("one"));
  }
}

// Stored data whose sizes only its descriptor tells and whose first bytes are zeros, as the
// headers of many binary formats are: twelve zero bytes are no descriptor of an empty entry
// while a descriptor with the data's size and CRC-32 stands further on. Each entry comes out
// whole, and so does the one behind it.
TEST(DamagedArchive, StoredDataThatBeginsWithZerosIsSalvagedWhole) {
  const Bytes text = ToBytes("and then some text");
  struct Case {
    const char* What;
    Bytes Content;
  };
  const Case cases[] = {
      {"eight zero bytes first", Concat({Bytes(8, 0), text})},
      {"zeros only", Bytes(1000, 0)},
      {"four bytes, then zeros", Concat({ToBytes("\x7f"
                                                 "ELF"),
                                         Bytes(12, 0), text})},
      {"one byte, then zeros", Concat({Bytes{1}, Bytes(7, 0), text})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ZipEntrySpec entry = StoredEntry("zeros.bin", c.Content);
    entry.Flags = FlagDataDescriptor;
    entry.Trailer = Descriptor::WithSignature;
    entry.LocalCompressedSize = entry.LocalUncompressedSize = entry.LocalCrc = 0;
    const Bytes intact =
        ZipBuilder().Add(entry).Add(StoredEntry("behind.txt", ToBytes("behind"))).Build();
    TempDir dir;
    const Extraction run = Extract(dir, Slice(intact, 0, LayoutOf(intact).Records[1]));
    EXPECT_EQ(run.Result, ResultFormatError);
    EXPECT_EQ(run.Log.size(), 2u);
    ExpectFile(dir / "out/zeros.bin", c.Content);
    ExpectFile(dir / "out/behind.txt", ToBytes("behind"));
  }
}

// The text listing of an archive listed from its local headers shows the same lines as that of
// the intact archive (deferred sizes as the data decodes to), then the line that it cannot be
// unpacked; of an archive cut inside an entry's data, the entries before it.
TEST(DamagedArchive, SalvagedArchivesAreListedFromTheirLocalHeaders) {
  for (const char* name :
       {"infozip-l6.zip", "python-stream-deflated.zip", "python-stream-stored.zip", "bsdtar.zip"}) {
    const std::string path = ToolArchive(name);
    const std::vector<std::string> intact = ListText(path);
    const std::vector<ZipEntry> byOffset = EntriesByOffset(path);
    ASSERT_EQ(intact.size(), byOffset.size() + 1);
    for (const Damage& damage : Damages(byOffset)) {
      SCOPED_TRACE(std::string(name) + ", " + damage.What);
      TempDir dir;
      WriteFileBytes(dir / "a.zip", damage.Apply(ReadFileBytes(path)));
      std::vector<std::string> expected = intact;
      expected[0] = ListingHeading + (dir / "a.zip");
      MemoryLineList listing;
      EXPECT_EQ(ListArchive(dir / "a.zip", listing, false), WalkEnd::BadRecord);
      const std::vector<std::string>& lines = listing.Lines;
      if (damage.CutsLastEntry) {
        // The cut entry's header is whole: whether its line is shown is the listing's choice.
        ASSERT_GE(lines.size(), expected.size());
        ASSERT_LE(lines.size(), expected.size() + 1);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + intact.size() - 1),
                  std::vector<std::string>(expected.begin(), expected.end() - 1));
        EXPECT_EQ(lines.back(), ListingNotAnArchive);
        continue;
      }
      expected.push_back(ListingNotAnArchive);
      EXPECT_EQ(lines, expected);
    }
  }
}

// Files that hold no local header at all are no archives, whatever other records they hold.
TEST(DamagedArchive, FilesWithoutALocalHeaderStayNoArchive) {
  const Bytes archive = ReadFileBytes(ToolArchive("infozip-l6.zip"));
  Bytes directoryAlone = Slice(archive, LayoutOf(archive).Directory, archive.size());
  directoryAlone[directoryAlone.size() - EndRecord::Size + 3] = 7;
  struct Case {
    const char* What;
    Bytes File;
  };
  const Case cases[] = {
      {"a central directory without entries, its end record damaged", directoryAlone},
      {"a local header cut short", Slice(archive, 0, LocalHeader::Size - 2)},
      {"data descriptors and signatures in text",
       Concat({ToBytes("PK\x07\x08 and PK\x01\x02 and PK"), Bytes(3000, 'x')})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    const Extraction run = Extract(dir, c.File);
    EXPECT_EQ(run.Result, ResultFormatError);
    EXPECT_TRUE(run.Log.empty());
    EXPECT_EQ(TreeOf(dir.Path() / "out"), std::set<std::string>{});
    EXPECT_EQ(ListText(dir / "a.zip"),
              (std::vector<std::string>{ListingHeading + (dir / "a.zip"), ListingNotAnArchive}));
  }
}

// --- The end record ---

// Counts the bytes asked for through the platform layer's reads while it lives.
class ReadCounter {
 public:
  std::int64_t Read = 0;

 private:
  FaultHookScope Hook{[this](platform::FileOperation operation, platform::FileHandle,
                             std::int32_t count, std::int64_t) {
    if (operation == platform::FileOperation::Read) Read += count;
    return count;
  }};
};

// A small archive followed by 24 MB of end signatures, none of which is an end record: the real
// one is found, and the search reads the file a small number of times, not once per signature.
TEST(DamagedArchive, EndRecordIsFoundBehindAFloodOfEndSignatures) {
  const Bytes content = ToBytes("the one entry in front of the flood");
  Bytes file = ZipBuilder().Add(StoredEntry("entry.txt", content)).Build();
  const std::size_t archiveSize = file.size();
  file.reserve(archiveSize + 24 * 1024 * 1024);
  for (int i = 0; i < 6 * 1024 * 1024; ++i)
    file.insert(file.end(), {'P', 'K', 5, 6});
  const auto fileSize = static_cast<std::int64_t>(file.size());

  TempDir dir;
  WriteFileBytes(dir / "a.zip", file);
  {
    ReadCounter counter;
    EXPECT_EQ(ListText(dir / "a.zip"),
              (std::vector<std::string>{
                  ListingHeading + (dir / "a.zip"),
                  FormatListingLine("entry.txt", SampleDosDateTime, content.size())}));
    EXPECT_LE(counter.Read, 4 * fileSize);
  }
  ReadCounter counter;
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(dir / "a.zip", dir / "out", log), ResultOk);
  EXPECT_LE(counter.Read, 4 * fileSize);
  EXPECT_EQ(log.Lines, std::vector<std::string>{"   Entpacke entry.txt"});
  ExpectFile(dir / "out/entry.txt", content);
}

// Data behind an archive without a comment: a fake end record that leads nowhere, or 100 KB of
// junk. The real end record is found behind neither, and every entry comes out.
TEST(DamagedArchive, EndRecordIsFoundWithDataBehindIt) {
  const Bytes archive = ReadFileBytes(ToolArchive("python-l9.zip"));
  Bytes fake = ToBytes("junk PK\x05\x06");
  for (int i = 0; i < 18; ++i)
    fake.push_back(static_cast<std::uint8_t>(0x30 + i));  // comment length 0x4140: not the end
  fake.insert(fake.end(), 200, 'j');
  for (const Bytes& behind : {fake, RandomBytes(100 * 1024, 4)}) {
    SCOPED_TRACE(behind.size());
    TempDir dir;
    EXPECT_EQ(Extract(dir, Concat({archive, behind})).Result, ResultOk);
    ExpectToolContent(dir.Path() / "out", "python-l9.zip");
  }
}

// --- Names ---

// A name that begins with a NUL names nothing: its entry fails, in the directory and in the walk
// over the local headers, the entries around it come out, and the archive counts as failed in
// a run.
TEST(DamagedArchive, ANameBeginningWithANulFailsItsEntry) {
  const Bytes archive = ZipBuilder()
                            .Add(StoredEntry("before.txt", ToBytes("before")))
                            .Add(StoredEntry(std::string("\0hidden.txt", 11), ToBytes("nul")))
                            .Add(StoredEntry("after.txt", ToBytes("after")))
                            .Build();
  for (const bool salvaged : {false, true}) {
    SCOPED_TRACE(salvaged ? "from the local headers" : "from the directory");
    TempDir dir;
    const Extraction run =
        Extract(dir, salvaged ? Slice(archive, 0, LayoutOf(archive).Records[1]) : archive);
    EXPECT_EQ(run.Result, ResultFormatError);
    EXPECT_EQ(run.Log.size(), 3u);
    EXPECT_EQ(TreeOf(dir.Path() / "out"), (std::set<std::string>{"after.txt", "before.txt"}));
    ExpectFile(dir / "out/before.txt", ToBytes("before"));
    ExpectFile(dir / "out/after.txt", ToBytes("after"));
  }

  TempDir dir;
  WriteFileBytes(dir / "a.zip", archive);
  MemoryLineList log;
  ExtractRunSource source{1, [&dir](int) { return dir / "a.zip"; }, [&dir] { return dir / "out"; }};
  EXPECT_EQ(ExtractArchiveList(source, log), 1);
  ASSERT_GE(log.Lines.size(), 2u);
  EXPECT_EQ(log.Lines[log.Lines.size() - 2], RunArchiveFailed);
  EXPECT_EQ(log.Lines.back(), std::string(RunSummaryPrefix) + "1" + RunSummarySuffix);
}

}  // namespace
