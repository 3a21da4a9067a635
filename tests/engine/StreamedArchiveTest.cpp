// Archives read from a pipe, which cannot be sought, by their local headers as they come: the
// archives of other tools come out as they do from their files, also where the archive is many
// times the stream's buffer and its stored entries are longer than the history kept of it, and a
// stream that breaks off leaves the entries that were complete before the break.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive/ByteOrder.h"
#include "archive/PasswordSource.h"
#include "archive/UnZipLib.h"
#include "archive/packdefs.h"
#include "archive/source/StreamedArchive.h"
#include "testkit/ZipReader.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

// Writes bytes into a pipe from a thread of its own; the read end is the stream. Whatever the
// reader leaves unread is drained at the end, so that the writer always finishes.
class PipeFeed {
 public:
  explicit PipeFeed(const Bytes& bytes) : Data(bytes) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("no pipe");
    ReadFd = ends[0];
    WriteFd = ends[1];
    Writer = std::thread([this] {
      std::size_t done = 0;
      while (done < Data.size()) {
        const ssize_t n = ::write(WriteFd, Data.data() + done, Data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(WriteFd);
    });
  }
  ~PipeFeed() {
    char sink[65536];
    while (::read(ReadFd, sink, sizeof sink) > 0) {
    }
    Writer.join();
    ::close(ReadFd);
  }
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;

  platform::FileHandle ReadEnd() const { return ReadFd; }

 private:
  const Bytes& Data;
  int ReadFd = -1;
  int WriteFd = -1;
  std::thread Writer;
};

struct Extraction {
  ResultCode Result;
  std::vector<std::string> Log;
};

Extraction ExtractFromPipe(const Bytes& archive, const fs::path& target,
                           PasswordSource* passwords = nullptr) {
  PipeFeed feed(archive);
  StreamedArchive stream(feed.ReadEnd());
  MemoryLineList log;
  const ResultCode result =
      ExtractStreamedArchive(stream, "-", target.string(), log, {}, passwords);
  return {result, log.Lines};
}

Extraction ExtractFile(const std::string& path, const fs::path& target,
                       PasswordSource* passwords = nullptr) {
  MemoryLineList log;
  const ResultCode result = ExtractArchive(path, target.string(), log, {}, passwords);
  return {result, log.Lines};
}

// Answers every question for a password with the one of the tool archives.
class ToolPassword : public PasswordSource {
 public:
  std::optional<Password> Ask(const std::string&, int) override { return Password("secret"); }
};

// The two trees hold the same paths, and their files the same bytes.
void ExpectSameTree(const fs::path& expected, const fs::path& got) {
  const std::set<std::string> tree = TreeOf(expected);
  EXPECT_EQ(TreeOf(got), tree);
  for (const std::string& path : tree) {
    if (path.back() == '/' || !fs::exists(got / path)) continue;
    EXPECT_EQ(Sha256Hex(ReadFileBytes((got / path).string())),
              Sha256Hex(ReadFileBytes((expected / path).string())))
        << path;
  }
}

// Every archive of content.tsv, read from a pipe, extracts to the tree its file extracts to,
// with the same log and result (ResultOk for all but 7zz-ppmd.zip, whose PPMd entries fail both
// ways). None needs to be left out: their local headers agree with their central directories,
// the sizes they defer are in descriptors, and the one with data in front (the self-extractor)
// is found behind it.
TEST(StreamedArchive, ToolArchivesComeOutAsFromTheirFiles) {
  std::vector<std::string> archives;
  for (const auto& row : ReadTsv(ToolDataFile("content.tsv"))) {
    if (std::find(archives.begin(), archives.end(), row[0]) == archives.end())
      archives.push_back(row[0]);
  }
  ASSERT_GE(archives.size(), 40u);
  for (const std::string& name : archives) {
    SCOPED_TRACE(name);
    const std::string path = ToolArchive(name);
    const TempDir dir(TmpfsRoot());
    ToolPassword fromFile, fromPipe;
    const Extraction file = ExtractFile(path, dir.Path() / "file", &fromFile);
    const Extraction pipe = ExtractFromPipe(ReadFileBytes(path), dir.Path() / "pipe", &fromPipe);
    EXPECT_EQ(pipe.Result, file.Result);
    EXPECT_EQ(file.Result, name == "7zz-ppmd.zip" ? ResultNotSupported : ResultOk);
    EXPECT_EQ(pipe.Log, file.Log);
    ExpectSameTree(dir.Path() / "file", dir.Path() / "pipe");
  }
}

// An archive of Python's written to a stream, several times the stream's buffer: a stored entry
// of 5 MB whose end only its descriptor tells, far longer than the history kept of the stream, a
// deflated one of 3 MB and a small one behind them.
TEST(StreamedArchive, ArchivesLargerThanTheBufferSlideThroughIt) {
  const TempDir dir(TmpfsRoot());
  fs::create_directory(dir.Path() / "src");
  Bytes text;
  for (int line = 0; text.size() < 3 * 1024 * 1024; ++line) {
    const std::string words = "line " + std::to_string(line * 7919 % 100003) + " of the text\n";
    text.insert(text.end(), words.begin(), words.end());
  }
  const std::map<std::string, Bytes> sources = {
      {"random.bin", RandomBytes(5 * 1024 * 1024, 31)},
      {"text.txt", text},
      {"after.txt", ToBytes("behind the large entries")},
  };
  for (const auto& [name, content] : sources)
    WriteFileBytes(dir / ("src/" + name), content);
  const std::string script = dir.Write("zip.py", ToBytes(R"(import os, sys, zipfile
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, data): return self.f.write(data)
    def flush(self): self.f.flush()
with zipfile.ZipFile(Unseekable(sys.stdout.buffer), "w") as z:
    for name, method in (("random.bin", zipfile.ZIP_STORED), ("text.txt", zipfile.ZIP_DEFLATED),
                         ("after.txt", zipfile.ZIP_STORED)):
        z.write(os.path.join(sys.argv[1], name), name, compress_type=method)
)"));
  const Bytes archive = ToolOutput("python3 '" + script + "' '" + (dir / "src") + "'", {});
  ASSERT_GT(static_cast<std::int64_t>(archive.size()), StreamedArchive::BufferSize);
  const std::vector<ZipEntry> entries = ReadZipDirectory(dir.Write("a.zip", archive));
  ASSERT_EQ(entries.size(), 3u);
  for (const ZipEntry& entry : entries)
    ASSERT_TRUE(entry.Flags & FlagDataDescriptor) << entry.Name << ": sizes not deferred";

  const Extraction pipe = ExtractFromPipe(archive, dir.Path() / "out");
  EXPECT_EQ(pipe.Result, ResultOk);
  EXPECT_EQ(pipe.Log, (std::vector<std::string>{"   Entpacke random.bin", "   Entpacke text.txt",
                                                "   Entpacke after.txt"}));
  EXPECT_EQ(TreeOf(dir.Path() / "out"),
            (std::set<std::string>{"random.bin", "text.txt", "after.txt"}));
  for (const auto& [name, content] : sources) {
    if (fs::exists(dir.Path() / "out" / name)) {
      EXPECT_EQ(ReadFileBytes(dir / ("out/" + name)), content) << name;
    }
  }
}

// A stream that ends early: inside an entry's data, inside a local header, or right before the
// central directory. The entries that were complete before the end come out byte for byte, the
// one that was cut leaves no file, and the archive fails.
TEST(StreamedArchive, AStreamCutShortKeepsTheEntriesBeforeTheCut) {
  for (const char* name : {"infozip-l6.zip", "python-stream-deflated.zip", "bsdtar-stored.zip"}) {
    const std::string path = ToolArchive(name);
    const Bytes archive = ReadFileBytes(path);
    std::vector<ZipEntry> entries = ReadZipDirectory(path);
    std::stable_sort(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) {
      return a.LocalHeaderOffset < b.LocalHeaderOffset;
    });
    ASSERT_GE(entries.size(), 5u);
    const ZipEntry& cutEntry = entries[3];  // text.txt, 120000 bytes
    ASSERT_GE(cutEntry.CompressedSize, 1000u);
    const std::size_t directory =
        ReadU32(&archive[archive.size() - EndRecord::Size + EndRecord::DirectoryOffset]);
    struct Cut {
      const char* What;
      std::size_t At;
      std::size_t Complete;  // the entries before the cut
      bool Exact;            // the result must be ResultFormatError; else the cut entry's may be
    };
    const Cut cuts[] = {
        {"inside an entry's data", cutEntry.DataOffset + cutEntry.CompressedSize / 2, 3, false},
        {"inside a local header", cutEntry.LocalHeaderOffset + 12, 3, true},
        {"right before the central directory", directory, entries.size(), true},
    };
    const auto content = ToolArchiveContent(name);
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(std::string(name) + ", " + cut.What);
      const TempDir dir;
      const Bytes cutArchive(archive.begin(), archive.begin() + static_cast<long>(cut.At));
      const Extraction pipe = ExtractFromPipe(cutArchive, dir.Path() / "out");
      if (cut.Exact) {
        EXPECT_EQ(pipe.Result, ResultFormatError);
      } else {
        EXPECT_TRUE(pipe.Result == ResultFormatError || pipe.Result == ResultReadError)
            << pipe.Result;
      }
      std::set<std::string> files;
      for (std::size_t i = 0; i < cut.Complete; ++i) {
        const std::string& entry = entries[i].Name;
        if (entry.back() == '/') continue;
        files.insert(entry);
        if (fs::exists(dir.Path() / "out" / entry)) {
          EXPECT_EQ(Sha256Hex(ReadFileBytes(dir / ("out/" + entry))), content.at(entry).Sha256)
              << entry;
        }
      }
      std::set<std::string> found;
      for (const std::string& item : TreeOf(dir.Path() / "out")) {
        if (item.back() != '/') found.insert(item);
      }
      EXPECT_EQ(found, files);
    }
  }
}

}  // namespace
