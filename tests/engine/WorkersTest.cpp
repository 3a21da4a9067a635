// The batch where the process may open few files: an archive extracted over its own files (every
// name in use, so every output waits for its turn under a temporary name), and one of deep paths.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>

#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "testkit/Files.h"
#include "testkit/TempDir.h"
#include "testkit/ZipBuilder.h"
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

}  // namespace
