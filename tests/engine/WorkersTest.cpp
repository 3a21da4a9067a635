// The batch where the process may open few files, and so has few entries in flight: an archive
// extracted over its own files (every name in use, so every output waits for its turn under a
// temporary name), one of deep paths, and a stop while a long entry begun ahead of its turn is
// done before its turn comes.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "platform/FaultHook.h"
#include "testkit/Bytes.h"
#include "testkit/FaultHookScope.h"
#include "testkit/Files.h"
#include "testkit/TempDir.h"
#include "testkit/ZipBuilder.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

// Lowers the soft limit of open files for its lifetime.
class FewFiles {
 public:
  explicit FewFiles(rlim_t most) {
    getrlimit(RLIMIT_NOFILE, &Before);
    rlimit lowered = Before;
    lowered.rlim_cur = most;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~FewFiles() { setrlimit(RLIMIT_NOFILE, &Before); }
  FewFiles(const FewFiles&) = delete;
  FewFiles& operator=(const FewFiles&) = delete;

 private:
  rlimit Before{};
};

TEST(Workers, ExtractOverTheirOwnFilesWithFewHandles) {
  TempDir dir;
  ZipBuilder builder;
  constexpr int Count = 1500;
  for (int i = 0; i < Count; ++i) {
    const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
    builder.Add(StoredEntry(name, ToBytes("content " + std::to_string(i))));
  }
  const std::string archive = dir.Write("a.zip", builder.Build());
  BatchOptions options;
  options.Workers = 8;
  const FewFiles few(128);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "into an empty target" : "over the files of the first round");
    MemoryLineList log;
    ASSERT_EQ(ExtractArchive(archive, dir / "out", log, {}, nullptr, options), ResultOk);
    EXPECT_EQ(log.Lines.size(), static_cast<std::size_t>(Count));
    EXPECT_TRUE(log.Reasons.empty());
  }
  for (int i = 0; i < Count; i += 97) {
    const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
    EXPECT_EQ(ReadFileBytes(dir / ("out/" + name)), ToBytes("content " + std::to_string(i)));
  }
  EXPECT_EQ(TreeOf(dir.Path() / "out").size(), static_cast<std::size_t>(Count + 7));
}

// Entries 150 levels deep, on several branches: a walk keeps a few of its levels open, so that
// neither one thread nor eight run out of handles, and both give the same tree.
TEST(Workers, DeepPathsWithFewHandles) {
  TempDir dir;
  ZipBuilder builder;
  for (int branch = 0; branch < 8; ++branch) {
    std::string path = "b" + std::to_string(branch);
    for (int level = 0; level < 150; ++level)
      path += "/d";
    for (int i = 0; i < 4; ++i)
      builder.Add(StoredEntry(path + "/f" + std::to_string(i), ToBytes(path)));
  }
  const std::string archive = dir.Write("a.zip", builder.Build());
  for (const int workers : {1, 8}) {
    SCOPED_TRACE(workers);
    BatchOptions options;
    options.Workers = workers;
    MemoryLineList log;
    const std::string target = dir / ("out" + std::to_string(workers));
    {
      const FewFiles few(128);
      ASSERT_EQ(ExtractArchive(archive, target, log, {}, nullptr, options), ResultOk);
    }
    EXPECT_TRUE(log.Reasons.empty());
    EXPECT_EQ(TreeOf(target).size(), 8u * (151 + 4));
  }
}

// A long entry at the end of the archive is begun first and named as soon as it is checked. A stop
// before its turn, which the few entries in flight keep from coming while the first is decoded,
// takes it back, as any entry behind the stopped one.
TEST(Workers, StopTakesBackALongEntryBegunAheadOfItsTurn) {
  TempDir dir;
  ZipBuilder builder;
  Bytes large(8 << 20);
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<std::uint8_t>("slow to decode, "[i % 16] ^ (i >> 13 & 7));
  ZipEntrySpec slow = StoredEntry("large.txt", large);
  slow.Method = Method::Bzip2;
  slow.Data = ToolOutput("bzip2 -9 -c", large);
  builder.Add(slow);
  for (int i = 0; i < 40; ++i)
    builder.Add(StoredEntry("small" + std::to_string(i) + ".txt", ToBytes("small")));
  builder.Add(StoredEntry("long.bin", RandomBytes(1 << 20, 5)));
  const std::string archive = dir.Write("a.zip", builder.Build());
  const std::filesystem::path longOne = dir.Path() / "out" / "long.bin";
  // The large entry's output is held at 2 MB until the stop (no other output reaches that far):
  // it is begun before the stop, and cannot end before it, however busy the machine.
  std::atomic<bool> largeHeld{false};
  std::atomic<bool> stopped{false};
  const FaultHookScope hold(
      [&](platform::FileOperation operation, platform::FileHandle, std::int32_t count,
          std::int64_t offset) {
        if (operation == platform::FileOperation::Write && offset >= (2 << 20)) {
          largeHeld = true;
          for (int wait = 0; wait < 2000 && !stopped; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return count;
      },
      true);
  // At the first pump that finds the long entry named while the large one is held.
  const auto stop = [&] {
    if (!stopped && largeHeld && std::filesystem::exists(longOne)) stopped = true;
    return stopped.load();
  };
  BatchOptions options;
  options.Workers = 4;
  const FewFiles few(128);
  MemoryLineList log;
  EXPECT_EQ(ExtractArchive(archive, dir / "out", log, stop, nullptr, options), ResultFormatError);
  EXPECT_TRUE(stopped);
  ASSERT_FALSE(log.Lines.empty());
  EXPECT_EQ(log.Lines.front(), "   Entpacke large.txt");
  for (const std::string& line : log.Lines)
    EXPECT_EQ(line.find("long.bin"), std::string::npos) << line;
  EXPECT_EQ(TreeOf(dir.Path() / "out"), std::set<std::string>{});
}

}  // namespace
