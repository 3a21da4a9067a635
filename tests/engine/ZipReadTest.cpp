#include "archive/ZipRead.h"
#include "archive/names/NamePage.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <random>

#include "testkit/ZipBuilder.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

struct WalkedEntry {
  std::string Name;
  std::uint32_t DosDateTime;
  std::uint64_t UnpackedSize, PackedSize, LocalHeaderOffset;
  std::uint32_t Crc;
  std::uint16_t Method, Attributes, Flags;
};

struct Walk {
  int OpenResult = 0;
  int LastResult = 0;
  WalkEnd End = WalkEnd::Walking;
  std::vector<WalkedEntry> Entries;
};

Walk WalkDirectory(const std::string& path) {
  Walk walk;
  ZipDirCursor cursor{};
  int result = walk.OpenResult = OpenZipDirectory(path, cursor);
  while (result == 0) {
    walk.Entries.push_back({cursor.Name, cursor.DosDateTime, cursor.UnpackedSize, cursor.PackedSize,
                            cursor.LocalHeaderOffset, cursor.Crc, cursor.Method, cursor.Attributes,
                            cursor.Flags});
    result = NextZipEntry(cursor);
  }
  walk.LastResult = result;
  walk.End = cursor.End;
  EXPECT_EQ(cursor.Buffer, nullptr);
  EXPECT_EQ(NextZipEntry(cursor), -2);  // the walk has ended
  CloseZipDirectory(cursor);            // harmless on a closed cursor
  return walk;
}

Walk WalkBytes(const Bytes& archive) {
  TempDir dir;
  WriteFileBytes(dir / "a.zip", archive);
  return WalkDirectory(dir / "a.zip");
}

int OpenFileCount() {
  int count = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (::readdir(fds))
      ++count;
    ::closedir(fds);
  }
  return count;
}

// The central directory of every archive the tools made, as Python's zipfile reads it.
TEST(ZipRead, HandsOutEveryEntryOfToolArchivesInOrder) {
  std::map<std::string, std::vector<std::vector<std::string>>> rows;
  for (auto& fields : ReadTsv(ToolDataFile("directory.tsv")))
    rows[fields[0]].push_back(std::move(fields));
  ASSERT_GE(rows.size(), 15u);
  for (const auto& [archive, expected] : rows) {
    SCOPED_TRACE(archive);
    const Walk walk = WalkDirectory(ToolArchive(archive));
    EXPECT_EQ(walk.OpenResult, 0);
    EXPECT_EQ(walk.End, WalkEnd::EndSignature);
    ASSERT_EQ(walk.Entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& row = expected[i];
      const WalkedEntry& got = walk.Entries[i];
      SCOPED_TRACE(row[2]);
      EXPECT_EQ(got.Name, row[2]);
      EXPECT_EQ(got.Method, std::stoul(row[3]));
      EXPECT_EQ(got.Flags, std::stoul(row[4]));
      EXPECT_EQ(got.Crc, std::stoul(row[5]));
      EXPECT_EQ(got.PackedSize, std::stoul(row[6]));
      EXPECT_EQ(got.UnpackedSize, std::stoul(row[7]));
      EXPECT_EQ(got.LocalHeaderOffset, std::stoul(row[8]));
      EXPECT_EQ(got.DosDateTime, std::stoul(row[9]));
      EXPECT_EQ(got.Attributes, std::stoul(row[11]) == 0 ? std::stoul(row[10]) : 0);
    }
  }
}

TEST(ZipRead, AttributesComeOnlyFromDosHosts) {
  ZipEntrySpec dos = StoredEntry("dos.txt", ToBytes("x"));
  dos.HostSystem = Host::MsDos;
  dos.ExternalAttributes = 0x12345621;  // archive and read-only bits in the low byte
  ZipEntrySpec unix = dos;
  unix.Name = "unix.txt";
  unix.HostSystem = Host::Unix;
  const Walk walk = WalkBytes(ZipBuilder().Add(dos).Add(unix).Build());
  ASSERT_EQ(walk.Entries.size(), 2u);
  EXPECT_EQ(walk.Entries[0].Attributes, 0x21);
  EXPECT_EQ(walk.Entries[1].Attributes, 0);
}

TEST(ZipRead, NamesAreDecodedAndSeparatorsUnified) {
  struct Case {
    std::string Stored;
    std::uint16_t Flags;
    std::uint8_t Host;
    std::string Expected;
  };
  const Case cases[] = {
      {"dir/sub/file.txt", 0, Host::Unix, "dir/sub/file.txt"},
      {"dir\\sub\\file.txt", 0, Host::MsDos, "dir/sub/file.txt"},
      {"\x9A"
       "bersicht.txt",
       0, Host::MsDos, "Übersicht.txt"},  // code page 437 from a FAT host
      {"\x9A"
       "bersicht.txt",
       0, Host::Ntfs, "Übersicht.txt"},
      {"\x9A"
       "bersicht.txt",
       0, Host::Unix,
       "\x9A"
       "bersicht.txt"},                                               // taken as stored
      {"Übersicht.txt", FlagUtf8Name, Host::MsDos, "Übersicht.txt"},  // the UTF-8 flag wins
      {std::string("cut\0here.txt", 12), 0, Host::Unix, "cut"},
  };
  ZipBuilder builder;
  for (const Case& c : cases) {
    ZipEntrySpec entry = StoredEntry(c.Stored, {});
    entry.Flags = c.Flags;
    entry.HostSystem = c.Host;
    builder.Add(entry);
  }
  const Walk walk = WalkBytes(builder.Build());
  ASSERT_EQ(walk.Entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(walk.Entries[i].Name, cases[i].Expected);
}

// A Windows tool stores the name in the local code page (here GBK: 七个房间) and the UTF-8 name in
// a Unicode Path block with the CRC-32 of the stored bytes. The block is taken only while that
// CRC matches: a renamed entry whose block was left behind keeps its stored name.
TEST(ZipRead, UnicodePathBlocksGiveTheNameWhenTheyBelongToIt) {
  const std::string gbk = "\xC6\xDF\xB8\xF6\xB7\xBF\xBC\xE4.txt";
  const std::string utf8 = "七个房间.txt";
  auto withBlock = [&](std::uint32_t crc, std::uint8_t version) {
    ZipEntrySpec entry = StoredEntry(gbk, {});
    entry.HostSystem = Host::MsDos;  // the stored name reads as code page 437
    PutU16(entry.Extra, ExtraId::UnicodePath);
    PutU16(entry.Extra, static_cast<std::uint16_t>(5 + utf8.size()));
    entry.Extra.push_back(version);
    PutU32(entry.Extra, crc);
    entry.Extra.insert(entry.Extra.end(), utf8.begin(), utf8.end());
    return entry;
  };
  const std::uint32_t crc = Crc32Of(ToBytes(gbk));
  const Walk walk = WalkBytes(ZipBuilder()
                                  .Add(withBlock(crc, 1))
                                  .Add(withBlock(crc ^ 1, 1))
                                  .Add(withBlock(crc, 2))
                                  .Build());
  ASSERT_EQ(walk.Entries.size(), 3u);
  EXPECT_EQ(walk.Entries[0].Name, utf8);
  // The stored name as it reads without a block, in the code page its archive decides.
  ZipEntrySpec plain = StoredEntry(gbk, {});
  plain.HostSystem = Host::MsDos;
  const std::string stored = WalkBytes(ZipBuilder().Add(plain).Add(plain).Build()).Entries[0].Name;
  EXPECT_NE(stored, utf8);
  EXPECT_EQ(walk.Entries[1].Name, stored);  // the block is another name's
  EXPECT_EQ(walk.Entries[2].Name, stored);  // a version this reader does not know
}

TEST(ZipRead, LongNamesAreCutAtTheLimitBetweenCharacters) {
  // 2048 two-byte characters from code page 437 (4096 bytes of UTF-8): the cut at 4095 bytes
  // must fall before the last character, not inside it.
  ZipEntrySpec entry = StoredEntry(std::string(2048, '\x84'), {});
  entry.HostSystem = Host::MsDos;
  ForceNameEncoding(NameEncoding::Cp437);  // a run of 2048 "ä" reads better as another page
  const Walk walk = WalkBytes(ZipBuilder().Add(entry).Build());
  ForceNameEncoding(std::nullopt);
  ASSERT_EQ(walk.Entries.size(), 1u);
  std::string expected;
  for (int i = 0; i < 2047; ++i)
    expected += "ä";
  EXPECT_EQ(walk.Entries[0].Name, expected);
}

Bytes LongNamedArchive(int entries, std::size_t nameLength) {
  ZipBuilder builder;
  for (int i = 0; i < entries; ++i) {
    std::string name = std::to_string(i) + "_";
    name.resize(nameLength, 'n');
    builder.Add(StoredEntry(name, {}));
  }
  return builder.Build();
}

// Directory size as the walk sees it: from its start up to and including the end signature.
TEST(ZipRead, DirectoriesBelowTheCapAreReadWholeAndLargerOnesThroughTheWindow) {
  struct Case {
    int Entries;
    std::size_t NameLength;
    std::int64_t DirectorySize;
    bool Capped;
  };
  // A record's fixed part and its name; 4 signature bytes at the end.
  constexpr int Fixed = CentralHeader::Size;
  const Case cases[] = {
      {1000, 17, 1000 * (Fixed + 17) + 4 - 1, false},  // 63003: read whole
      {999, 18, 999 * (Fixed + 18) + 4 - 1, false},    // 63939
      {3000, 100, 3000 * (Fixed + 100) + 4, true},     // 438004: slides through
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DirectorySize);
    TempDir dir;
    WriteFileBytes(dir / "a.zip", LongNamedArchive(c.Entries, c.NameLength));
    const int filesBefore = OpenFileCount();
    ZipDirCursor cursor{};
    ASSERT_EQ(OpenZipDirectory(dir / "a.zip", cursor), 0);
    EXPECT_EQ(cursor.BufferSize == DirectoryCap, c.Capped);
    EXPECT_EQ(OpenFileCount(), filesBefore + (c.Capped ? 1 : 0));
    int count = 1;
    while (NextZipEntry(cursor) == 0) {
      EXPECT_EQ(std::string(cursor.Name).substr(0, std::to_string(count).size() + 1),
                std::to_string(count) + "_");
      ++count;
    }
    EXPECT_EQ(count, c.Entries);
    EXPECT_EQ(cursor.End, WalkEnd::EndSignature);
    EXPECT_EQ(OpenFileCount(), filesBefore);
  }
}

TEST(ZipRead, DirectoryOfExactlyTheCapIsWalkedInCappedMode) {
  // 63999 bytes is the largest whole directory; 64000 is capped. Records of a fixed part and n
  // name bytes, then the 4 bytes of the end signature, n chosen so that the total is exact.
  for (std::int64_t size : {63999, 64000}) {
    SCOPED_TRACE(size);
    const int entries = 500;
    const std::int64_t namesTotal = size - 4 - entries * CentralHeader::Size;
    ZipBuilder builder;
    for (int i = 0; i < entries; ++i) {
      const std::int64_t length = namesTotal / entries + (i < namesTotal % entries ? 1 : 0);
      std::string name = std::to_string(i) + "_";
      name.resize(static_cast<std::size_t>(length), 'x');
      builder.Add(StoredEntry(name, {}));
    }
    TempDir dir;
    WriteFileBytes(dir / "a.zip", builder.Build());
    ZipDirCursor cursor{};
    ASSERT_EQ(OpenZipDirectory(dir / "a.zip", cursor), 0);
    EXPECT_EQ(cursor.BufferSize == DirectoryCap, size == 64000);
    int count = 1;
    while (NextZipEntry(cursor) == 0)
      ++count;
    EXPECT_EQ(count, entries);
    EXPECT_EQ(cursor.End, WalkEnd::EndSignature);
  }
}

TEST(ZipRead, CappedWalkNeverDecodesBytesNoReadFilled) {
  // The last record claims a comment that runs past the end of the file: the refill that
  // should bring it in comes back short, and the record is bad rather than read from stale bytes.
  Bytes archive = LongNamedArchive(3000, 100);
  const std::size_t lastRecord = archive.size() - EndRecord::Size - (CentralHeader::Size + 100);
  archive[lastRecord + CentralHeader::CommentLength] = 0x60;  // comment length 60000
  archive[lastRecord + CentralHeader::CommentLength + 1] = 0xEA;
  const Walk walk = WalkBytes(archive);
  EXPECT_EQ(walk.Entries.size(), 2999u);
  EXPECT_EQ(walk.End, WalkEnd::BadRecord);
}

TEST(ZipRead, EndRecordIsFoundBehindLongCommentsAndNotInTheLastBytes) {
  const Bytes content = ToBytes("content");
  // A 10000-byte comment puts the end record three search windows from the end of the file.
  Bytes longComment(10000, 'c');
  EXPECT_EQ(
      WalkBytes(ZipBuilder().Add(StoredEntry("a", content)).ArchiveComment(longComment).Build())
          .Entries.size(),
      1u);
  // An end signature in the last 21 bytes can hold no whole end record: the real one is taken.
  Bytes archive = ZipBuilder().Add(StoredEntry("a", content)).Build();
  const Bytes tail = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0};
  archive.insert(archive.end(), tail.begin(), tail.end());
  EXPECT_EQ(WalkBytes(archive).Entries.size(), 1u);
}

TEST(ZipRead, SearchWindowsOverlapDownToTheStartOfTheFile) {
  // An end record at offset 0 of a 4097-byte file lies only in the second window, which starts
  // at 0; it is found, and is too close to the start for a directory (-2).
  Bytes file(4097, 'x');
  const Bytes record = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::copy(record.begin(), record.end(), file.begin());
  EXPECT_EQ(WalkBytes(file).OpenResult, -2);
  file.resize(4096);
  EXPECT_EQ(WalkBytes(file).OpenResult, -2);
}

TEST(ZipRead, BadInputEndsWithTheRightResult) {
  const Bytes good = ZipBuilder()
                         .Add(StoredEntry("one.txt", ToBytes("1")))
                         .Add(StoredEntry("two.txt", ToBytes("22")))
                         .Add(StoredEntry("three.txt", ToBytes("333")))
                         .Build();
  const std::size_t directoryStart = 3 * LocalHeader::Size + 7 + 1 + 7 + 2 + 9 + 3;
  const std::size_t secondRecord = directoryStart + CentralHeader::Size + 7;

  Bytes badMiddle = good;
  badMiddle[secondRecord] = 'X';  // the second record's signature
  Bytes offsetBeyond = good;
  // The directory offset's second byte: an offset past the end record.
  offsetBeyond[offsetBeyond.size() - EndRecord::Size + EndRecord::DirectoryOffset + 1] = 0x10;
  Bytes truncatedDirectory(good.begin(), good.begin() + static_cast<long>(secondRecord + 20));
  const Bytes endRecordAlone = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0,
                                0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0};

  struct Case {
    const char* What;
    Bytes Archive;
    int OpenResult;
    std::size_t Entries;
    WalkEnd End;
  };
  const Case cases[] = {
      {"empty file", {}, -1, 0, WalkEnd::Walking},
      {"no end record", Bytes(5000, 'z'), -1, 0, WalkEnd::Walking},
      {"end record alone", endRecordAlone, -2, 0, WalkEnd::Walking},
      {"truncated directory", truncatedDirectory, -1, 0, WalkEnd::Walking},
      {"bad record in the middle", badMiddle, 0, 1, WalkEnd::BadRecord},
      // The directory is looked for where the end record's position less its size says.
      {"directory offset beyond the end record", offsetBeyond, 0, 3, WalkEnd::EndSignature},
      {"complete", good, 0, 3, WalkEnd::EndSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const Walk walk = WalkBytes(c.Archive);
    EXPECT_EQ(walk.OpenResult, c.OpenResult);
    EXPECT_EQ(walk.Entries.size(), c.Entries);
    EXPECT_EQ(walk.End, c.End);
  }
}

TEST(ZipRead, EmptyDirectoryHasNoFirstRecord) {
  // No central record: the end record directly follows the entry's data.
  ZipEntrySpec unlisted = StoredEntry("a-name-long-enough.txt", ToBytes("data"));
  unlisted.LocalOnly = true;
  const Walk walk = WalkBytes(ZipBuilder().Add(unlisted).Build());
  EXPECT_EQ(walk.OpenResult, 1);
  EXPECT_EQ(walk.End, WalkEnd::EndSignature);
}

TEST(ZipRead, RandomBytesNeverCrashTheWalk) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    Bytes junk(static_cast<std::size_t>(random() % 3000));
    for (auto& b : junk)
      b = static_cast<std::uint8_t>(random() % 4 == 0 ? 'P' : random());
    // Plant an end record at a random place now and then so that the walk gets going.
    if (junk.size() > 60 && round % 2 == 0) {
      const std::size_t at = junk.size() - EndRecord::Size - random() % 30;
      const std::uint8_t signature[] = {'P', 'K', 5, 6};
      std::copy(std::begin(signature), std::end(signature), junk.begin() + static_cast<long>(at));
    }
    const Walk walk = WalkBytes(junk);
    EXPECT_TRUE(walk.OpenResult >= -2 && walk.OpenResult <= 1);
  }
}

TEST(IsZipArchive, AcceptsLocalHeadersStubsThatLeadToOneAndArchivesFoundFromTheEnd) {
  TempDir dir;
  const Bytes archive = ZipBuilder().Add(StoredEntry("a.txt", ToBytes("x"))).Build();
  auto stub = [](std::uint16_t lastPageBytes, std::uint16_t pages, std::size_t length) {
    Bytes bytes(length, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[2] = static_cast<std::uint8_t>(lastPageBytes);
    bytes[3] = static_cast<std::uint8_t>(lastPageBytes >> 8);
    bytes[4] = static_cast<std::uint8_t>(pages);
    bytes[5] = static_cast<std::uint8_t>(pages >> 8);
    return bytes;
  };
  auto withStub = [&](const Bytes& prefix) {
    Bytes joined = prefix;
    joined.insert(joined.end(), archive.begin(), archive.end());
    return joined;
  };
  struct Case {
    const char* Name;
    Bytes Content;
    bool Expected;
  };
  const Case cases[] = {
      {"plain.zip", archive, true},
      {"stub-exact.exe", withStub(stub(1000 - 512, 2, 1000)), true},      // image ends at 1000
      {"stub-one-before.exe", withStub(stub(999 - 512, 2, 1000)), true},  // ends at 999
      {"stub-whole-pages.exe", withStub(stub(0, 2, 1024)), true},         // B = 0: 2 * 512
      // A stub whose image does not lead to the archive: the archive is found from its end.
      {"stub-two-before.exe", withStub(stub(998 - 512, 2, 1000)), true},
      {"stub-no-pages.exe", withStub(stub(0, 0, 1000)), true},  // P = 0, B = 0
      {"stub-of-nothing.exe", stub(998 - 512, 2, 1000), false},
      {"short.zip", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0}, false},  // fewer than 10 bytes
      {"end-record-only.zip",
       Bytes{'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"nodot", archive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(dir / c.Name, c.Content);
    EXPECT_EQ(IsZipArchive(dir / c.Name), c.Expected);
  }
  std::filesystem::create_directory(dir / "folder.zip");
  EXPECT_FALSE(IsZipArchive(dir / "folder.zip"));
  EXPECT_FALSE(IsZipArchive(dir / "folder.zip/"));
  EXPECT_FALSE(IsZipArchive(dir / "missing.zip"));
  EXPECT_FALSE(IsZipArchive("/" + std::string(5000, 'a') + ".zip"));  // beyond the path limit
}

TEST(IsZipArchive, ToolMadeSelfExtractingArchiveIsWalked) {
  const std::string path = ToolArchive("infozip-sfx.exe.zip");
  EXPECT_TRUE(IsZipArchive(path));
  const Walk walk = WalkDirectory(path);
  EXPECT_EQ(walk.OpenResult, 0);
  EXPECT_EQ(walk.Entries.front().LocalHeaderOffset, 1000u);
}

}  // namespace
