// Names without the UTF-8 flag: UTF-8 all the same, code page 437 of DOS, or the code page of the
// country that made the archive, decided for the archive from all of its names; a page forced
// for the process; and the safe-path rules on the decoded name. The stored bytes come from
// Python's codecs, which know the pages from tables of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "archive/EntryName.h"
#include "archive/LineList.h"
#include "archive/LocalHeaderWalk.h"
#include "archive/UnZipLib.h"
#include "archive/ZipRead.h"
#include "archive/names/NamePage.h"
#include "archive/source/ArchiveParts.h"
#include "testkit/ZipBuilder.h"
#include "testkit/ZipReader.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

// The names, one a line, encoded by Python in codec ("cp932", "cp866").
std::vector<std::string> EncodedByPython(const std::string& codec,
                                         const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names)
    joined += name + "\n";
  const Bytes out = ToolOutput(
      "python3 -c 'import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode(\"utf-8\")"
      ".encode(\"" +
          codec + "\"))'",
      ToBytes(joined));
  std::vector<std::string> encoded;
  std::string line;
  for (const std::uint8_t b : out) {
    if (b == '\n') {
      encoded.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(b);
    }
  }
  return encoded;
}

std::string WithSlashes(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// An archive of stored entries under the stored names, flag bit 11 clear, made on host.
Bytes ArchiveOf(const std::vector<std::string>& stored, std::uint8_t host) {
  ZipBuilder builder;
  for (const std::string& name : stored) {
    ZipEntrySpec entry = StoredEntry(name, ToBytes("content of " + name));
    entry.HostSystem = host;
    builder.Add(entry);
  }
  return builder.Build();
}

struct DirectoryNames {
  std::vector<std::string> Names;
  NameEncoding Page = NameEncoding::Cp437;
};

DirectoryNames WalkNames(const std::string& path) {
  DirectoryNames walked;
  ZipDirCursor cursor{};
  int result = OpenZipDirectory(path, cursor);
  walked.Page = cursor.NamePage;
  for (; result == 0; result = NextZipEntry(cursor))
    walked.Names.emplace_back(cursor.Name);
  CloseZipDirectory(cursor);
  return walked;
}

// The names the local headers give, one after the other (the walk of archives without a usable
// directory).
std::vector<std::string> LocalHeaderNames(const std::string& path) {
  std::vector<std::string> names;
  const std::unique_ptr<ArchiveParts> archive = ArchiveParts::Open(path);
  for (std::int64_t offset = FindFirstLocalHeader(*archive); offset >= 0;) {
    LocalHeaderRecord record;
    if (!ReadLocalHeaderRecord(*archive, offset, record)) break;
    names.push_back(record.Name);
    offset = RecordAt(*archive, NextRecordOffset(*archive, DeclaredExtent(record))) ==
                     RecordKind::LocalHeader
                 ? NextRecordOffset(*archive, DeclaredExtent(record))
                 : -1;
  }
  return names;
}

// The files and folders extracting the names makes, as TreeOf gives them.
std::set<std::string> TreeOfNames(const std::vector<std::string>& names) {
  std::set<std::string> tree;
  for (const std::string& name : names) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
      tree.insert(name.substr(0, slash + 1));
    tree.insert(name);
  }
  return tree;
}

// A forced page for one scope.
class ForcedPageScope {
 public:
  explicit ForcedPageScope(NameEncoding page) { ForceNameEncoding(page); }
  ~ForcedPageScope() { ForceNameEncoding(std::nullopt); }
  ForcedPageScope(const ForcedPageScope&) = delete;
  ForcedPageScope& operator=(const ForcedPageScope&) = delete;
};

struct PageCase {
  const char* Codec;  // Python's codec that writes the stored names
  NameEncoding Expected;
  std::uint8_t Host;
  std::vector<std::string> Names;  // as the user named them; '\' stored as it is
  // Each name alone decides the same page, as the walk over the local headers reads it. A name
  // of half-width katakana alone reads as Korean just as well.
  bool AloneToo = true;
};

// Archives as Windows tools of each country write them, and archives of DOS-era tools.
const PageCase PageCases[] = {
    {"cp866",
     NameEncoding::Cp866,
     Host::MsDos,
     {"Документы\\Отчёт за 2023 год.docx", "Документы\\Договор аренды.pdf",
      "Фотографии\\Летний отпуск\\IMG_0042.JPG", "Бухгалтерия\\Счёт-фактура №15.xlsx",
      "ПРОГРАММЫ\\УСТАНОВКА.BAT"}},
    {"cp932",
     NameEncoding::Cp932,
     Host::MsDos,
     {"資料\\会議の議事録.docx", "写真\\旅行\\北海道 2023.jpg", "ソフト\\表示設定.txt",
      "デスクトップ\\新しいフォルダー\\メモ.txt", "ﾃﾞｰﾀ.CSV"},
     false},
    {"gbk",
     NameEncoding::Cp936,
     Host::Ntfs,
     {"文档/工作报告.docx", "图片/2023年春节/全家福.jpg", "新建文件夹/说明.txt",
      "财务/发票清单.xlsx"}},
    {"cp949",
     NameEncoding::Cp949,
     Host::Ntfs,
     {"문서/회의록.hwp", "사진/제주도 여행/바다.jpg", "새 폴더/보고서 최종.docx",
      "음악/노래 목록.txt"}},
    {"cp950",
     NameEncoding::Cp950,
     Host::Ntfs,
     {"文件/會議記錄.docx", "相片/台北旅遊/夜市.jpg", "新增資料夾/說明.txt", "財務報表/發票.xlsx"}},
    {"cp737",
     NameEncoding::Cp737,
     Host::MsDos,
     {"Έγγραφα/Αναφορά 2023.docx", "Φωτογραφίες/Διακοπές στην Κρήτη/IMG_0101.jpg",
      "Λογαριασμοί/Ρεύμα Ιανουάριος.pdf", "Σημειώσεις.txt"}},
    {"cp852",
     NameEncoding::Cp852,
     Host::MsDos,
     {"Dokumenty/Smlouva o dílo.pdf", "Fotky/Dovolená u moře/IMG_0001.jpg",
      "Účetnictví/Faktura květen.xlsx", "Polski/Łódź zdjęcia/żółw.png",
      "Magyar/Árvíztűrő tükörfúrógép.txt"}},
    {"cp1252",
     NameEncoding::Cp1252,
     Host::Ntfs,
     {"Dokumente/Übersicht Größe.xlsx", "Français/Réunion d'équipe – été.docx",
      "Español/Año nuevo/Niño.jpg", "Rechnungen/Müller & Söhne.pdf"}},
    {"cp850",
     NameEncoding::Cp850,
     Host::MsDos,
     {"Søren\\Bøger.txt", "Ålborg\\Kørsel.xls", "Ærø.doc"}},
    // DOS-era tools: code page 437, which every other page reads worse or not at all.
    {"cp437",
     NameEncoding::Cp437,
     Host::MsDos,
     {"ÄNDERUNG.DOC", "MÜLLER\\BRIEF.TXT", "BRIEFE\\GRÜßE.TXT", "KOSTEN\\ÜBERSICH.XLS", "Café.txt",
      "Señor García.doc"}},
    // A sign here and there is no reason to leave code page 437.
    {"cp437", NameEncoding::Cp437, Host::MsDos, {"PREIS £5.TXT", "½ SEITE.DOC", "TAB░.TXT"}},
};

class NamePageTable : public testing::TestWithParam<PageCase> {};

TEST_P(NamePageTable, DecodesToTheNamesTheUserGave) {
  const PageCase& c = GetParam();
  const std::vector<std::string> stored = EncodedByPython(c.Codec, c.Names);
  ASSERT_EQ(stored.size(), c.Names.size());
  std::vector<std::string> expected;
  for (const std::string& name : c.Names)
    expected.push_back(WithSlashes(name));
  TempDir dir;
  const std::string path = dir / "a.zip";
  WriteFileBytes(path, ArchiveOf(stored, c.Host));

  const DirectoryNames walked = WalkNames(path);
  EXPECT_EQ(CodePageOf(walked.Page).Name, CodePageOf(c.Expected).Name);
  EXPECT_EQ(walked.Names, expected);

  // The listing shows them, and extraction writes them byte for byte.
  MemoryLineList listing;
  ListArchive(path, listing, false);
  ASSERT_EQ(listing.Lines.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(listing.Lines[i + 1].substr(0, expected[i].size()), expected[i]);
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(path, dir / "out", log), ResultOk);
  EXPECT_EQ(TreeOf(dir / "out"), TreeOfNames(expected));
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(ReadFileBytes(fs::path(dir / "out") / expected[i]),
              ToBytes("content of " + stored[i]));
  if (c.AloneToo) {
    EXPECT_EQ(LocalHeaderNames(path), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, NamePageTable, testing::ValuesIn(PageCases),
                         [](const testing::TestParamInfo<PageCase>& info) {
                           return IdentifierName(info.param.Codec) + "_" +
                                  std::to_string(info.index);
                         });

}  // namespace

// Writers that store UTF-8 and leave flag bit 11 clear (older Java, scripts): Python's zipfile
// with the flag taken out, as made on Windows and on Unix. A name with the flag stays as it is.
TEST(NameEncoding, Utf8WithoutTheFlagIsUtf8) {
  TempDir dir;
  const std::string path = dir / "noflag.zip";
  ToolOutput(
      "python3 -c '\n"
      "import sys, zipfile\n"
      "zipfile.ZipInfo._encodeFilenameFlags = lambda self: (self.filename.encode(), "
      "self.flag_bits & ~0x800)\n"
      "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
      "    for name, host in [(\"Grüße-ohne-Flag.txt\", 0), (\"日本語/ファイル.txt\", 0),\n"
      "                       (\"Ελληνικά.txt\", 3), (\"plain.txt\", 0)]:\n"
      "        info = zipfile.ZipInfo(name)\n"
      "        info.create_system = host\n"
      "        z.writestr(info, name)\n"
      "' " +
          path,
      {});
  const std::vector<std::string> expected = {"Grüße-ohne-Flag.txt", "日本語/ファイル.txt",
                                             "Ελληνικά.txt", "plain.txt"};
  for (const ZipEntry& entry : ReadZipEntries(path))
    EXPECT_EQ(entry.Flags & FlagUtf8Name, 0) << entry.Name;
  EXPECT_EQ(WalkNames(path).Names, expected);
  EXPECT_EQ(LocalHeaderNames(path), expected);
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(path, dir / "out", log), ResultOk);
  EXPECT_EQ(TreeOf(dir / "out"), TreeOfNames(expected));
  EXPECT_EQ(ReadFileBytes(fs::path(dir / "out") / "Grüße-ohne-Flag.txt"),
            ToBytes("Grüße-ohne-Flag.txt"));
}

// A forced page reads every name without the flag or a Unicode Path block, whatever the host and
// whatever detection would say: Windows' Cyrillic page, which detection does not try. A name the
// page cannot read is read in code page 437.
TEST(NameEncoding, AForcedPageReadsEveryUndecidedName) {
  const std::vector<std::string> russian = {"Документы/Отчёт.docx", "Фото/Лето.jpg"};
  std::vector<std::string> stored = EncodedByPython("cp1251", russian);
  ZipBuilder builder;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    ZipEntrySpec entry = StoredEntry(stored[i], ToBytes("x"));
    entry.HostSystem = i == 0 ? Host::Ntfs : Host::Unix;
    builder.Add(entry);
  }
  ZipEntrySpec flagged = StoredEntry("Übersicht.txt", ToBytes("x"));
  flagged.Flags = FlagUtf8Name;
  builder.Add(flagged);
  ZipEntrySpec unreadable = StoredEntry("\x98.txt", ToBytes("x"));  // 0x98: none in CP1251
  unreadable.HostSystem = Host::MsDos;
  builder.Add(unreadable);
  TempDir dir;
  const std::string path = dir / "a.zip";
  WriteFileBytes(path, builder.Build());

  const DirectoryNames detected = WalkNames(path);
  EXPECT_NE(detected.Names[0], russian[0]);
  EXPECT_EQ(detected.Names[1], stored[1]);  // from Unix: taken as stored

  const ForcedPageScope forced(NameEncoding::Cp1251);
  const std::vector<std::string> expected = {russian[0], russian[1], "Übersicht.txt", "ÿ.txt"};
  EXPECT_EQ(WalkNames(path).Names, expected);
  EXPECT_EQ(LocalHeaderNames(path), expected);
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(path, dir / "out", log), ResultOk);
  EXPECT_EQ(TreeOf(dir / "out"), TreeOfNames(expected));
}

TEST(NameEncoding, PagesAreFoundByTheirNamesAndAliases) {
  const std::pair<const char*, std::optional<NameEncoding>> cases[] = {
      {"CP932", NameEncoding::Cp932},
      {"shift_jis", NameEncoding::Cp932},
      {"SJIS", NameEncoding::Cp932},
      {"gbk", NameEncoding::Cp936},
      {"cp-936", NameEncoding::Cp936},
      {"UHC", NameEncoding::Cp949},
      {"Big5", NameEncoding::Cp950},
      {"ibm866", NameEncoding::Cp866},
      {"737", NameEncoding::Cp737},
      {"IBM852", NameEncoding::Cp852},
      {"windows-1252", NameEncoding::Cp1252},
      {"utf8", NameEncoding::Utf8},
      {"cp437", NameEncoding::Cp437},
      {"EBCDIC", std::nullopt},
      {"", std::nullopt},
      {"CP93", std::nullopt},
  };
  for (const auto& [name, page] : cases)
    EXPECT_EQ(NameEncodingNamed(name), page) << name;
}

// The safe-path rules hold for the decoded name: in Shift_JIS a trail byte 0x5C belongs to its
// character ("表" is 95 5C, "ソ" 83 5C) and separates nothing, while a lone 0x5C is the
// separator, and a name that decodes to a ".." component is refused as any other.
TEST(NameEncoding, SafePathRulesApplyToTheDecodedName) {
  struct Case {
    std::string Stored;
    std::optional<std::string> Written;  // nullopt: refused
  };
  const Case cases[] = {
      {"\x95\x5C..", "表.."},  // one component, no "..": in code page 437 it would be "ò/.."
      {"\x83\x5C\x5Cok.txt", "ソ/ok.txt"},
      {"..\x5C"
       "evil.txt",
       std::nullopt},
      {"\x83\x5C\x5C..\x5C..\x5C"
       "evil.txt",
       std::nullopt},
      {"\x95\x5C\x5C..\x5C"
       "up.txt",
       std::nullopt},
  };
  const ForcedPageScope forced(NameEncoding::Cp932);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Stored);
    TempDir dir;
    const std::string path = dir / "a.zip";
    ZipEntrySpec entry = StoredEntry(c.Stored, ToBytes("data"));
    entry.HostSystem = Host::MsDos;
    WriteFileBytes(path, ZipBuilder().Add(entry).Build());
    MemoryLineList log;
    const ResultCode result =
        ExtractArchive(path, (fs::path(dir / "out") / "target").string(), log);
    if (c.Written) {
      EXPECT_EQ(result, ResultOk);
      EXPECT_EQ(TreeOf(fs::path(dir / "out") / "target"), TreeOfNames({*c.Written}));
    } else {
      EXPECT_NE(result, ResultOk);
      EXPECT_EQ(TreeOf(dir / "out"), std::set<std::string>({"target/"}));
    }
  }
}
