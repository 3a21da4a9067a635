// Why entries and archives fail: every failure carries its reason beside the log, right after the
// line of the entry or the archive it concerns, worded in German; the log's own lines stay as they
// are. A run tells its progress inside a large entry, and a stop ends even a large entry at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/ExtractRun.h"
#include "archive/PasswordSource.h"
#include "archive/UnZipLib.h"
#include "archive/failure/FailureReason.h"
#include "archive/unzip/StreamState.h"
#include "platform/FaultHook.h"
#include "testkit/FaultHookScope.h"
#include "testkit/Files.h"
#include "testkit/SteppingClock.h"
#include "testkit/TempDir.h"
#include "testkit/ZipBuilder.h"
#include "testkit/ZipReader.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

class Answers : public PasswordSource {
 public:
  explicit Answers(std::string answer) : Answer(std::move(answer)) {}
  std::optional<Password> Ask(const std::string&, int) override { return Password(Answer); }

 private:
  std::string Answer;
};

// Raw deflate data of content, made by Python's zlib.
Bytes Deflated(const Bytes& content) {
  return ToolOutput(
      "python3 -c 'import sys, zlib; c = zlib.compressobj(6, zlib.DEFLATED, -15); "
      "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read()) + c.flush())'",
      content);
}

ZipEntrySpec Entry(const std::string& name, const Bytes& content, std::uint16_t method) {
  ZipEntrySpec entry = StoredEntry(name, content);
  entry.Method = method;
  if (method == Method::Deflated) entry.Data = Deflated(content);
  if (method == Method::Bzip2) entry.Data = ToolOutput("bzip2 -9 -c", content);
  if (method == Method::Xz) entry.Data = ToolOutput("xz -1 -T1 -c", content);
  return entry;
}

// Text that compresses, so that every method has a good deal of output per input block.
Bytes TextLike(std::size_t size) {
  Bytes bytes = RandomBytes(size, 7);
  for (std::uint8_t& b : bytes)
    b = static_cast<std::uint8_t>('a' + b % 12);
  return bytes;
}

struct Extracted {
  ResultCode Result;
  MemoryLineList Log;
};

Extracted Extract(const std::string& archive, const std::string& target,
                  PasswordSource* passwords = nullptr) {
  Extracted out;
  out.Result = ExtractArchive(archive, target, out.Log, {}, passwords);
  return out;
}

// The reasons of the log as "after line N: text", entries' and archives' apart.
std::vector<std::string> ReasonsOf(const MemoryLineList& log) {
  std::vector<std::string> reasons;
  for (const NotedReason& noted : log.Reasons) {
    reasons.push_back((noted.Scope == ReasonScope::Entry ? "entry after " : "archive after ") +
                      std::to_string(noted.AfterLine) + ": " + ReasonText(noted.Reason));
  }
  return reasons;
}

std::string SystemText(int error) {
  return std::strerror(error);
}

// One archive whose second entry fails: the reason follows that entry's line, and the entries
// around it still extract.
struct EntryCase {
  const char* Description;
  std::function<ZipEntrySpec()> Failing;
  std::string Reason;
};

class FailingEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(FailingEntry, HasItsReasonRightAfterItsLine) {
  TempDir dir;
  ZipEntrySpec failing = GetParam().Failing();
  const std::string name = failing.Name;
  const std::string archive =
      dir.Write("a.zip", ZipBuilder()
                             .Add(StoredEntry("before.txt", ToBytes("before")))
                             .Add(failing)
                             .Add(StoredEntry("after.txt", ToBytes("after")))
                             .Build());
  const Extracted run = Extract(archive, dir / "out");
  EXPECT_NE(run.Result, ResultOk);
  EXPECT_EQ(run.Log.Lines,
            (std::vector<std::string>{"   Entpacke before.txt", "   Entpacke " + name,
                                      "   Entpacke after.txt"}));
  EXPECT_EQ(ReasonsOf(run.Log), std::vector<std::string>{"entry after 2: " + GetParam().Reason});
  EXPECT_EQ(ReadFileBytes(dir / "out/after.txt"), ToBytes("after"));
  EXPECT_FALSE(fs::exists(dir.Path() / "out" / name));
}

ZipEntrySpec WithCrc(ZipEntrySpec entry, std::uint32_t crc) {
  entry.Crc = crc;
  return entry;
}

ZipEntrySpec WithFlags(ZipEntrySpec entry, std::uint16_t flags) {
  entry.Flags = flags;
  return entry;
}

const Bytes Content = TextLike(100000);

INSTANTIATE_TEST_SUITE_P(
    Reasons, FailingEntry,
    testing::Values(
        EntryCase{"crc mismatch",
                  [] { return WithCrc(Entry("bad.txt", Content, Method::Deflated), 0x12345678); },
                  "Prüfsumme falsch (Daten beschädigt)"},
        EntryCase{"damaged deflate data",
                  [] {
                    ZipEntrySpec entry = Entry("bad.txt", Content, Method::Deflated);
                    entry.Data = Bytes(200, 0xFF);  // block type 3, which does not exist
                    return entry;
                  },
                  "komprimierte Daten beschädigt"},
        EntryCase{"ppmd", [] { return Entry("bad.txt", Content, Method::Ppmd); },
                  "Verfahren PPMd (98) wird nicht unterstützt"},
        EntryCase{"a method without a name", [] { return Entry("bad.txt", Content, 77); },
                  "Verfahren 77 wird nicht unterstützt"},
        EntryCase{"encrypted without a password",
                  [] { return WithFlags(StoredEntry("bad.txt", Content), FlagEncrypted); },
                  "verschlüsselt, kein Kennwort angegeben"},
        EntryCase{"strong encryption",
                  [] {
                    return WithFlags(StoredEntry("bad.txt", Content),
                                     FlagEncrypted | FlagStrongEncryption);
                  },
                  "starke Verschlüsselung wird nicht unterstützt"},
        EntryCase{"more output than declared",
                  [] {
                    ZipEntrySpec entry = Entry("bad.txt", Content, Method::Deflated);
                    entry.UncompressedSize = 1000;
                    return entry;
                  },
                  "mehr Daten als angegeben (mögliche ZIP-Bombe)"},
        EntryCase{"a name that leaves the target",
                  [] { return StoredEntry("../bad.txt", ToBytes("x")); },
                  "Pfad führt aus dem Zielverzeichnis hinaus"},
        EntryCase{"no local header where the directory says",
                  [] {
                    ZipEntrySpec entry = StoredEntry("bad.txt", ToBytes("x"));
                    entry.CentralOnly = true;
                    entry.CentralHeaderOffset = 1;  // inside the first entry's header
                    return entry;
                  },
                  "lokaler Dateikopf fehlt oder ist beschädigt"}),
    [](const testing::TestParamInfo<EntryCase>& info) {
      return CamelCaseName(info.param.Description);
    });

// A password that fails the check, asked for three times, and an AES entry whose data changed
// after it was encrypted.
TEST(FailureReason, EncryptedEntriesSayWhetherThePasswordOrTheDataIsWrong) {
  TempDir dir;
  Answers wrong("wrong");
  const Extracted wrongRun = Extract(ToolArchive("7zz-aes256-deflated.zip"), dir / "a", &wrong);
  ASSERT_FALSE(wrongRun.Log.Reasons.empty());
  // A wrong password gets past the AES verifier once in 65536 tries; the entry then fails its
  // authentication instead.
  for (const NotedReason& noted : wrongRun.Log.Reasons) {
    EXPECT_TRUE(noted.Reason.Kind == FailureKind::WrongPassword ||
                noted.Reason.Kind == FailureKind::AuthenticationFailed)
        << ReasonText(noted.Reason);
  }
  EXPECT_EQ(ReasonText(FailureReason(FailureKind::WrongPassword)), "falsches Kennwort");
  EXPECT_EQ(wrongRun.Log.Reasons.size(), wrongRun.Log.Lines.size());

  const std::string source = ToolArchive("7zz-aes256-stored.zip");
  ZipEntrySpec changed = EntryFromArchive(source, "text.txt");
  changed.Extra = FindZipEntry(source, "text.txt").Local.Extra;  // the AES block
  changed.Data[changed.Data.size() / 2] ^= 0x01;
  const std::string archive = dir.Write("changed.zip", ZipBuilder().Add(changed).Build());
  Answers right("secret");
  const Extracted changedRun = Extract(archive, dir / "b", &right);
  EXPECT_EQ(ReasonsOf(changedRun.Log),
            std::vector<std::string>{
                "entry after 1: Echtheitsprüfung fehlgeschlagen (AES-Daten verändert)"});
}

// The output's place: a link or a file where a directory of the path belongs, and a disk that is
// full.
TEST(FailureReason, OutputFailuresNameWhatStandsInTheWayOrTheSystemsError) {
  TempDir dir;
  const std::string out = dir / "out";
  fs::create_directories(out + "/real");
  fs::create_symlink("real", out + "/link");
  WriteFileBytes(out + "/file", ToBytes("a file"));
  const std::string archive = dir.Write("a.zip", ZipBuilder()
                                                     .Add(StoredEntry("link/x.txt", ToBytes("x")))
                                                     .Add(StoredEntry("file/x.txt", ToBytes("x")))
                                                     .Build());
  const Extracted run = Extract(archive, out);
  EXPECT_EQ(ReasonsOf(run.Log),
            (std::vector<std::string>{
                "entry after 1: im Pfad steht eine symbolische Verknüpfung: link",
                "entry after 2: im Pfad steht eine Datei statt eines Verzeichnisses: file"}));

  const std::string small =
      dir.Write("small.zip", ZipBuilder().Add(StoredEntry("x.txt", Content)).Build());
  Extracted full;
  {
    const FaultHookScope noSpace([](platform::FileOperation operation, platform::FileHandle,
                                    std::int32_t count, std::int64_t) {
      if (operation == platform::FileOperation::Read) return count;
      errno = ENOSPC;
      return -1;
    });
    full = Extract(small, dir / "full");
  }
  EXPECT_EQ(full.Result, ResultWriteError);
  EXPECT_EQ(ReasonsOf(full.Log), std::vector<std::string>{"entry after 1: Schreiben "
                                                          "fehlgeschlagen: " +
                                                          SystemText(ENOSPC)});
  EXPECT_EQ(TreeOf(dir.Path() / "full"), std::set<std::string>{});
}

// Archives that cannot be read at all: the reason follows the archive's line, before its failure
// line, and the log's lines are those of today.
TEST(FailureReason, UnreadableArchivesHaveTheirReasonAfterTheirLine) {
  TempDir dir;
  const std::string text = dir.Write("notes.zip", ToBytes("just some notes, no archive\n"));
  fs::create_directories(dir.Path() / "folder.zip");
  const std::vector<std::string> archives = {text, dir / "missing.zip", dir / "folder.zip"};
  const ExtractRunSource source{3, [&](int i) { return archives[static_cast<std::size_t>(i)]; },
                                [&] { return dir / "out"; }};
  MemoryLineList log;
  EXPECT_EQ(ExtractArchiveList(source, log), 3);
  const std::string target = (dir / "out");
  EXPECT_EQ(log.Lines, (std::vector<std::string>{
                           "Entpacke in Verzeichnis: " + target,
                           "Entpacke ZIP-Datei " + archives[0],
                           "  FEHLER! Datei wurde nicht entpackt.",
                           "Entpacke ZIP-Datei " + archives[1],
                           "  FEHLER! Datei wurde nicht entpackt.",
                           "Entpacke ZIP-Datei " + archives[2],
                           "  FEHLER! Datei wurde nicht entpackt.",
                           "Entpacken beendet - 3 Fehler",
                       }));
  EXPECT_EQ(ReasonsOf(log), (std::vector<std::string>{
                                "archive after 2: keine ZIP-Datei",
                                "archive after 4: Archiv nicht lesbar: " + SystemText(ENOENT),
                                "archive after 6: Archiv nicht lesbar: " + SystemText(EISDIR),
                            }));
}

TEST(RunProgress, MovesInsideALargeEntryAndReachesTheTotal) {
  TempDir dir;
  const Bytes large = TextLike(6 << 20);
  const std::string archive =
      dir.Write("a.zip", ZipBuilder()
                             .Add(StoredEntry("small.txt", ToBytes("small")))
                             .Add(Entry("large.txt", large, Method::Deflated))
                             .Build());
  std::vector<RunProgress> told;
  ExtractRunSource source{1, [&](int) { return archive; }, [&] { return dir / "out"; }};
  source.Progress = [&](const RunProgress& progress) { told.push_back(progress); };
  source.Options.Workers = 1;  // every pump of the entry is told (workers are told at the batch's)
  MemoryLineList log;
  const SteppingClock clock;
  EXPECT_EQ(ExtractArchiveList(source, log), 0);

  ASSERT_FALSE(told.empty());
  const std::uint64_t total = 5 + large.size();
  int inside = 0;
  std::uint64_t last = 0;
  for (const RunProgress& progress : told) {
    EXPECT_EQ(progress.Declared, total);
    EXPECT_EQ(progress.Entries, 2u);
    EXPECT_GE(progress.Written, last);  // never backwards
    last = progress.Written;
    if (progress.Entry == 2 && progress.Written > 5 && progress.Written < total) ++inside;
  }
  EXPECT_GE(inside, 10);
  EXPECT_EQ(told.back().Written, total);
  EXPECT_EQ(told.back().Entry, 2u);
}

// Stopped when a third of a large entry is written, the run ends in that entry at once: nothing
// more is written, the entry fails with its reason and leaves no file, the archives after it are
// left alone.
class StopInsideEntry : public testing::TestWithParam<std::uint16_t> {};

TEST_P(StopInsideEntry, EndsTheEntryAtOnceAndLeavesNoFile) {
  TempDir dir;
  const Bytes large = TextLike(6 << 20);
  const std::string archive =
      dir.Write("a.zip", ZipBuilder()
                             .Add(Entry("large.txt", large, GetParam()))
                             .Add(StoredEntry("after.txt", ToBytes("after")))
                             .Build());
  const std::string later =
      dir.Write("b.zip", ZipBuilder().Add(StoredEntry("later.txt", ToBytes("later"))).Build());
  const std::vector<std::string> archives = {archive, later};
  RunProgress lastTold;
  std::optional<std::uint64_t> writtenAtStop;
  ExtractRunSource source{2, [&](int i) { return archives[static_cast<std::size_t>(i)]; },
                          [&] { return dir / "out"; }};
  source.Progress = [&](const RunProgress& progress) { lastTold = progress; };
  source.Stop = [&] {
    if (!writtenAtStop && lastTold.Written >= large.size() / 3) writtenAtStop = lastTold.Written;
    return writtenAtStop.has_value();
  };
  source.Options.Workers = 1;  // the stop comes at the entry's own pumps
  MemoryLineList log;
  {
    const SteppingClock clock;
    EXPECT_EQ(ExtractArchiveList(source, log), 1);
  }
  ASSERT_TRUE(writtenAtStop.has_value());
  EXPECT_LT(*writtenAtStop, large.size());
  EXPECT_EQ(lastTold.Written, *writtenAtStop);
  const std::string target = dir / "out";
  EXPECT_EQ(log.Lines, (std::vector<std::string>{
                           "Entpacke in Verzeichnis: " + target,
                           "Entpacke ZIP-Datei " + archive,
                           "   Entpacke large.txt",
                           "  FEHLER! Datei wurde nicht entpackt.",
                           "Abgebrochen.",
                           "Entpacken beendet - 1 Fehler",
                       }));
  EXPECT_EQ(ReasonsOf(log), std::vector<std::string>{"entry after 3: abgebrochen"});
  EXPECT_EQ(TreeOf(dir.Path() / "out"), std::set<std::string>{});
}

// With workers, a stop ends every entry in flight: the first of them in the archive's order is
// logged as stopped, nothing behind it is, and no file is left of any, not even of the small
// entries behind it that their workers had checked and named already.
TEST(StopWithWorkers, EndsEveryEntryInFlightAndLogsTheFirst) {
  TempDir dir;
  ZipBuilder builder;
  const Bytes large = TextLike(3 << 20);
  for (int i = 0; i < 2; ++i)
    builder.Add(Entry("large" + std::to_string(i) + ".txt", large, Method::Bzip2));
  for (int i = 0; i < 20; ++i)
    builder.Add(StoredEntry("small" + std::to_string(i) + ".txt", ToBytes("small")));
  const std::string archive = dir.Write("a.zip", builder.Build());
  RunProgress lastTold;
  bool stopped = false;
  ExtractRunSource source{1, [&](int) { return archive; }, [&] { return dir / "out"; }};
  source.Progress = [&](const RunProgress& progress) { lastTold = progress; };
  // At the first pump that finds the small entries done.
  source.Stop = [&] { return stopped = stopped || lastTold.Written >= 20 * 5; };
  source.Options.Workers = 4;
  MemoryLineList log;
  EXPECT_EQ(ExtractArchiveList(source, log), 1);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(log.Lines, (std::vector<std::string>{
                           "Entpacke in Verzeichnis: " + (dir / "out"),
                           "Entpacke ZIP-Datei " + archive,
                           "   Entpacke large0.txt",
                           "  FEHLER! Datei wurde nicht entpackt.",
                           "Abgebrochen.",
                           "Entpacken beendet - 1 Fehler",
                       }));
  EXPECT_EQ(ReasonsOf(log), std::vector<std::string>{"entry after 3: abgebrochen"});
  EXPECT_EQ(TreeOf(dir.Path() / "out"), std::set<std::string>{});
}

// A stop while the run searches a large file without a directory for its first local header ends
// the search there: the entry far behind is never reached. So does a stop in the search for the
// end record of a large file that has none.
TEST(StopInsideSearch, EndsTheSearchOfALargeFileForItsFirstHeader) {
  TempDir dir;
  Bytes bytes(32 << 20, 0);
  const Bytes entry = ZipBuilder().Add(StoredEntry("far.txt", ToBytes("far"))).Build();
  const std::size_t localRecord = LocalHeader::Size + 7 + 3;  // without directory: a salvage
  bytes.insert(bytes.end(), entry.begin(), entry.begin() + static_cast<long>(localRecord));
  const std::string archive = dir.Write("big.zip", bytes);
  int asked = 0;
  ExtractRunSource source{1, [&](int) { return archive; }, [&] { return dir / "out"; }};
  // Asked before the archive, after the search for its end record, then in the search for its
  // first local header: there it answers yes.
  source.Stop = [&] { return ++asked > 2; };
  MemoryLineList log;
  EXPECT_EQ(ExtractArchiveList(source, log), 1);
  const std::string target = dir / "out";
  EXPECT_EQ(log.Lines, (std::vector<std::string>{
                           "Entpacke in Verzeichnis: " + target,
                           "Entpacke ZIP-Datei " + archive,
                           "  FEHLER! Datei wurde nicht entpackt.",
                           "Abgebrochen.",
                           "Entpacken beendet - 1 Fehler",
                       }));
  EXPECT_EQ(ReasonsOf(log), std::vector<std::string>{"archive after 2: abgebrochen"});
  EXPECT_EQ(asked, 3);

  // A large file that begins as an archive but has no end record: searched for one from its end.
  Bytes cut = entry;
  cut.resize(localRecord);
  cut.insert(cut.end(), bytes.begin(), bytes.begin() + (32 << 20));
  const std::string truncated = dir.Write("cut.zip", cut);
  int pumps = 0;
  ExtractRunSource cutSource{1, [&](int) { return truncated; }, [&] { return dir / "cut"; }};
  // Asked before the archive and at the first pump of the search (no), then at its second (yes);
  // had the search not asked, the walk over the local headers would have been told to stop.
  cutSource.Stop = [&] { return ++pumps > 2; };
  MemoryLineList cutLog;
  EXPECT_EQ(ExtractArchiveList(cutSource, cutLog), 1);
  EXPECT_EQ(cutLog.Lines.size(), 5u);  // no entry's line: the walk never began
  EXPECT_EQ(ReasonsOf(cutLog), std::vector<std::string>{"archive after 2: abgebrochen"});
  EXPECT_FALSE(fs::exists(dir.Path() / "cut" / "far.txt"));
}

INSTANTIATE_TEST_SUITE_P(Methods, StopInsideEntry,
                         testing::Values(Method::Stored, Method::Deflated, Method::Bzip2,
                                         Method::Xz),
                         [](const testing::TestParamInfo<std::uint16_t>& info) {
                           return CamelCaseName(MethodName(info.param));
                         });

}  // namespace
