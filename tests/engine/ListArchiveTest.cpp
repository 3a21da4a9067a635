#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "archive/TextUtf8.h"
#include "archive/UnZipLib.h"
#include "testkit/ZipBuilder.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

// Listing lines are checked in the C locale, whose long time format is HH:MM:SS.
std::vector<std::string> ListText(const std::string& path) {
  MemoryLineList lines;
  ListArchive(path, lines, false);
  return lines.Lines;
}

std::string Blanks(std::size_t n) {
  return std::string(n, ' ');
}

ZipEntrySpec Entry(const std::string& name, std::uint32_t size) {
  ZipEntrySpec entry = StoredEntry(name, {});
  entry.UncompressedSize = size;
  return entry;
}

TEST(ListArchive, TheWorkedExampleIsFiftyTwoCharactersLong) {
  EXPECT_EQ(FormatListingLine("readme.txt", SampleDosDateTime, 1234),
            "readme.txt" + Blanks(15) + Blanks(2) + "14:05:08" + Blanks(8) + "1234 byte");
  EXPECT_EQ(FormatListingLine("readme.txt", SampleDosDateTime, 1234).size(), 52u);
}

TEST(ListArchive, LinesFollowTheColumnLayout) {
  const std::string name25(25, 'a'), name26(26, 'b'), name80(80, 'c'), name100(100, 'd');
  TempDir dir;
  WriteFileBytes(dir / "a.zip", ZipBuilder()
                                    .Add(Entry("", 0))
                                    .Add(Entry(name25, 4294967295u))
                                    .Add(Entry(name26, 7))
                                    .Add(Entry(name80, 0))
                                    .Add(Entry(name100, 0))
                                    .Add(Entry("dir/", 0))
                                    .Build());
  const std::vector<std::string> expected = {
      "INHALT VON ZIP-DATEI: " + (dir / "a.zip"),
      Blanks(25) + "  14:05:08" + Blanks(11) + "0 byte",
      name25 + "  14:05:08" + "  4294967295 byte",
      name26 + "  14:05:08" + Blanks(11) + "7 byte",
      name80 + "  14:05:08" + Blanks(11) + "0 byte",
      name100.substr(0, 80) + "  14:05:08" + Blanks(11) + "0 byte",  // cut to 80 characters
      "dir/" + Blanks(21) + "  14:05:08" + Blanks(11) + "0 byte",
  };
  EXPECT_EQ(ListText(dir / "a.zip"), expected);
}

TEST(ListArchive, CodePage437NamesListAsUtf8WithColumnsInLine) {
  ZipEntrySpec fat = Entry(
      "\x9A"
      "bersicht.txt",
      5);
  fat.HostSystem = Host::MsDos;
  TempDir dir;
  WriteFileBytes(dir / "a.zip", ZipBuilder().Add(fat).Add(Entry("Uebersicht.tx", 5)).Build());
  const std::vector<std::string> lines = ListText(dir / "a.zip");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Übersicht.txt" + Blanks(12) + "  14:05:08" + Blanks(11) + "5 byte");
  EXPECT_EQ(Utf8CharacterCount(lines[1]), Utf8CharacterCount(lines[2]));
  EXPECT_EQ(lines[1].find("14:05:08") - 1, lines[2].find("14:05:08"));  // Ü takes two bytes
}

TEST(ShowableText, EscapesWhatCouldMoveTheCursorOrStartALine) {
  struct Case {
    std::string_view Text, Shown;
  };
  const Case cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"Übersicht 七个房间.txt", "Übersicht 七个房间.txt"},  // printable text stays as it is
      {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
      {"bell\a", "bell\\x07"},
      {"a\nEntpacken beendet - 0 Fehler", "a\\x0aEntpacken beendet - 0 Fehler"},
      {"cr\rtab\tdel\x7f", "cr\\x0dtab\\x09del\\x7f"},
      {"c1 \xc2\x9b csi \xc2\x85 nel", "c1 \\u009b csi \\u0085 nel"},
      {"\xc2\xa0 no-break space", "\xc2\xa0 no-break space"},  // U+00A0 is printable
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
      {"latin-1 M\xfcller", "latin-1 M\\xfcller"},  // no UTF-8: shown byte by byte
      {"cut \xe4\xb8", "cut \\xe4\\xb8"},
      // The bidirectional controls: shown in the order they are stored, a name cannot pass
      // itself off as ending in ".txt".
      {"rlo_\xe2\x80\xaetxt.exe", "rlo_\\u202etxt.exe"},
      {"lrm\xe2\x80\x8e rlm\xe2\x80\x8f", "lrm\\u200e rlm\\u200f"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"lri\xe2\x81\xa6 rli\xe2\x81\xa7 fsi\xe2\x81\xa8 pdi\xe2\x81\xa9",
       "lri\\u2066 rli\\u2067 fsi\\u2068 pdi\\u2069"},
      // Their neighbours: U+2029, escaped before them, and U+200D, U+202F, U+2065, U+206A and
      // U+1202E (four bytes, whose low bits are U+202E's), which stay as they are.
      {"zwj\xe2\x80\x8d \xe2\x80\xa9 nnbsp\xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa \xf0\x92\x80\xae",
       "zwj\xe2\x80\x8d \\u2029 nnbsp\xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa \xf0\x92\x80\xae"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ShowableText(c.Text), c.Shown);
  }
}

TEST(ListArchive, ControlCharactersInNamesAreShownEscapedWithColumnsInLine) {
  TempDir dir;
  const std::string path = dir / "a\nb.zip";
  WriteFileBytes(path, ZipBuilder()
                           .Add(Entry("\x1b]0;title\x07x", 5))
                           .Add(Entry("line\nEntpacken beendet", 5))
                           .Build());
  const std::vector<std::string> lines = ListText(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "INHALT VON ZIP-DATEI: " + (dir / "a\\x0ab.zip"));
  EXPECT_EQ(lines[1], "\\x1b]0;title\\x07x" + Blanks(8) + "  14:05:08" + Blanks(11) + "5 byte");
  EXPECT_EQ(lines[2], "line\\x0aEntpacken beendet  14:05:08" + Blanks(11) + "5 byte");

  // The names-only mode keeps the names as stored: they name the files to make.
  MemoryLineList names;
  ListArchive(path, names, true);
  EXPECT_EQ(names.Entries[1].Name, "line\nEntpacken beendet");
}

// A stamp that does not convert shows as question marks in place of its time; the listing goes
// on to its end, and the error is raised once after it, with the first such stamp's message.
TEST(ListArchive, InvalidStampIsListedAndReportedAfterTheListing) {
  struct Case {
    std::uint32_t Stamp;
    const char* Message;
  };
  const Case cases[] = {
      {0, "Ungültiges Argument zum Codieren des Datums"},  // month 0, day 0
      {(SampleDosDateTime & 0xFFFF0000u) | (24u << 11),
       "Ungültiges Argument zum Codieren der Uhrzeit"},
      {(SampleDosDateTime & 0xFFFF0000u) | 30u,
       "Ungültiges Argument zum Codieren der Uhrzeit"},  // 60 s
      {DosStamp(2023, 2, 29, 0, 0, 0), "Ungültiges Argument zum Codieren des Datums"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    ZipEntrySpec bad = Entry("bad.txt", 1);
    bad.DosDateTime = c.Stamp;
    ZipEntrySpec alsoBad = Entry("also-bad.txt", 2);
    alsoBad.DosDateTime = DosStamp(2024, 13, 1, 0, 0, 0);
    TempDir dir;
    WriteFileBytes(dir / "a.zip", ZipBuilder()
                                      .Add(Entry("good.txt", 1))
                                      .Add(bad)
                                      .Add(Entry("after.txt", 1))
                                      .Add(alsoBad)
                                      .Build());
    MemoryLineList lines;
    try {
      ListArchive(dir / "a.zip", lines, false);
      ADD_FAILURE() << "no error raised";
    } catch (const StampConversionError& error) {
      EXPECT_STREQ(error.what(), c.Message);
    }
    EXPECT_EQ(lines.Lines,
              (std::vector<std::string>{
                  "INHALT VON ZIP-DATEI: " + (dir / "a.zip"),
                  "good.txt" + Blanks(17) + "  14:05:08" + Blanks(11) + "1 byte",
                  "bad.txt" + Blanks(18) + "  ??:??:??" + Blanks(11) + "1 byte",
                  "after.txt" + Blanks(16) + "  14:05:08" + Blanks(11) + "1 byte",
                  "also-bad.txt" + Blanks(13) + "  ??:??:??" + Blanks(11) + "2 byte"}));

    MemoryLineList names;
    EXPECT_EQ(ListArchive(dir / "a.zip", names, true), WalkEnd::EndSignature);
    EXPECT_EQ(names.Lines,
              (std::vector<std::string>{"good.txt", "bad.txt", "after.txt", "also-bad.txt"}));
  }
}

// Sizes beyond 12 digits (ZIP64 entries of a terabyte and more) widen the column; smaller ones
// keep it at 17 characters.
TEST(ListArchive, SizeColumnWidensOnlyForSizesBeyondTwelveDigits) {
  EXPECT_EQ(FormatListingLine("big", SampleDosDateTime, 5368709120u),
            "big" + Blanks(22) + "  14:05:08" + Blanks(2) + "5368709120 byte");
  EXPECT_EQ(FormatListingLine("huge", SampleDosDateTime, 999999999999u).size(), 25u + 10 + 17);
  EXPECT_EQ(FormatListingLine("huger", SampleDosDateTime, 1000000000000u),
            "huger" + Blanks(20) + "  14:05:08" + "1000000000000 byte");
}

TEST(ListArchive, LeapDayIsValid) {
  const std::uint32_t leapDay = DosStamp(2024, 2, 29, 0, 0, 0);
  EXPECT_EQ(FormatListingLine("x", leapDay, 1).substr(25, 10), "  00:00:00");
}

TEST(ListArchive, NamesOnlyModeGivesNamesOffsetsAndSizesWithDuplicates) {
  const std::string path = ToolArchive("python-comments-duplicates.zip");
  MemoryLineList names;
  EXPECT_EQ(ListArchive(path, names, true), WalkEnd::EndSignature);
  using Listed = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t,
                            std::uint16_t>;
  std::vector<Listed> listed;
  for (const ListedEntry& entry : names.Entries) {
    listed.emplace_back(entry.Name, entry.LocalHeaderOffset, entry.PackedSize, entry.UnpackedSize,
                        entry.UnixMode, entry.Method);
  }
  const std::vector<Listed> expected = {{"a.txt", 0, 5, 5, 0600, Method::Stored},
                                        {"b.txt", 50, 6, 6, 0600, Method::Stored},
                                        {"a.txt", 101, 16, 16, 0600, Method::Stored}};
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(names.Entries[0].Crc, Crc32Of(ToBytes("first")));
}

TEST(ListArchive, FilesThatCannotBeListed) {
  TempDir dir;
  WriteFileBytes(dir / "plain.txt", ToBytes("not an archive at all"));
  EXPECT_EQ(ListText(dir / "plain.txt"),
            (std::vector<std::string>{"INHALT VON ZIP-DATEI: " + (dir / "plain.txt"),
                                      "FEHLER! Datei kann nicht entpackt werden."}));
  MemoryLineList names;
  ListArchive(dir / "plain.txt", names, true);
  EXPECT_TRUE(names.Lines.empty());

  // An empty directory, whatever local headers stand before it: the heading alone. (An archive
  // whose directory cannot be found or read is listed from its local headers instead.)
  ZipEntrySpec unlisted = StoredEntry("an-unlisted-entry-of-a-long-name.txt", ToBytes("x"));
  unlisted.LocalOnly = true;
  WriteFileBytes(dir / "empty.zip", ZipBuilder().Add(unlisted).Build());
  EXPECT_EQ(ListText(dir / "empty.zip"),
            (std::vector<std::string>{"INHALT VON ZIP-DATEI: " + (dir / "empty.zip")}));
}

TEST(ListArchive, BadRecordEndsTheWalkAndIsReported) {
  TempDir dir;
  Bytes archive = ZipBuilder()
                      .Add(StoredEntry("one.txt", ToBytes("1")))
                      .DirectoryTail(ToBytes("garbage where a record should be"))
                      .Build();
  WriteFileBytes(dir / "a.zip", archive);
  EXPECT_EQ(ListText(dir / "a.zip").size(), 2u);
  MemoryLineList names;
  EXPECT_EQ(ListArchive(dir / "a.zip", names, true), WalkEnd::BadRecord);
  EXPECT_EQ(names.Lines, std::vector<std::string>{"one.txt"});
}

}  // namespace
