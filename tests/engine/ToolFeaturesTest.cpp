// Archives of today's tools with what today's archives carry (made at test time, see
// tests/data/make_tool_archives.py): ZIP64 end records and extra fields, data descriptors with
// 64-bit sizes, more than 65535 entries, exact times (extended timestamps, NTFS times), Unix
// permissions, symbolic links inside and outside the tree, and archives behind a script or a
// Windows program. Every entry must come out as features.tsv says, in two time zones.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "archive/UnZipLib.h"
#include "archive/ZipRead.h"
#include "tests/support/Sha256.h"
#include "tests/support/TestData.h"
#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

struct Expected {
  std::string Name;
  std::string Kind;  // file, dir, link, link-as-file
  std::string Sha256;
  std::string Permissions;  // octal, or "-"
  std::string Seconds;      // UTC, or "-" where the archive has only a DOS time
  std::string Target;       // of a link
};

// features.tsv: archive, name, kind, SHA-256, permissions, seconds, link target.
std::map<std::string, std::vector<Expected>> FeatureManifest() {
  std::map<std::string, std::vector<Expected>> archives;
  for (std::vector<std::string>& row : ReadTsv(ToolDataFile("features.tsv"))) {
    row.resize(7);  // a trailing empty field is not split off
    archives[row[0]].push_back({row[1], row[2], row[3], row[4], row[5], row[6]});
  }
  return archives;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

void ExpectEntry(const fs::path& root, const Expected& e) {
  SCOPED_TRACE(e.Name);
  const fs::path path = root / e.Name;
  struct stat info;
  ASSERT_EQ(::lstat(path.c_str(), &info), 0) << "missing";
  if (e.Kind == "link") {
    ASSERT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(fs::read_symlink(path).string(), e.Target);
    return;
  }
  if (e.Kind == "link-as-file") {
    ASSERT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadFileBytes(path.string()), ToBytes(e.Target));
    return;
  }
  if (e.Kind == "dir") {
    ASSERT_TRUE(S_ISDIR(info.st_mode));
  } else {
    ASSERT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(Sha256Hex(ReadFileBytes(path.string())), e.Sha256);
  }
  if (e.Permissions != "-") {
    const auto wanted = static_cast<mode_t>(std::stoul(e.Permissions, nullptr, 8));
    EXPECT_EQ(info.st_mode & 07777, wanted & ~CurrentUmask());
  }
  if (e.Seconds != "-") {
    EXPECT_EQ(info.st_mtim.tv_sec, std::stoll(e.Seconds));
  }
}

TEST(ToolFeatures, EveryEntryComesOutWithItsContentPermissionsTimeAndLinks) {
  const auto manifest = FeatureManifest();
  ASSERT_GE(manifest.size(), 8u);
  for (const char* zone : {"UTC0", "JST-9"}) {
    const TimeZoneScope timeZone(zone);
    for (const auto& [archive, entries] : manifest) {
      SCOPED_TRACE(std::string(zone) + " " + archive);
      TempDir dir;
      const std::string path = ToolDataFile(std::string("features/") + archive);
      MemoryLineList log;
      EXPECT_EQ(ExtractArchive(path, dir / "out", log), ResultOk);
      EXPECT_EQ(log.Lines.size(), entries.size() + (archive.rfind("bsdtar", 0) == 0 ? 1 : 0));
      for (const Expected& e : entries)
        ExpectEntry(dir.Path() / "out", e);
    }
  }
}

// The archives behind other data are archives by their directory, though they start with
// neither a local header nor a DOS image that leads to one; their listing counts every entry.
TEST(ToolFeatures, ArchivesBehindOtherDataAreFoundFromTheirEnd) {
  for (const char* archive : {"script-prepended.zip", "pe-prepended.zip"}) {
    SCOPED_TRACE(archive);
    const std::string path = ToolDataFile(std::string("features/") + archive);
    EXPECT_TRUE(IsZipArchive(path));
    MemoryLineList names;
    EXPECT_EQ(ListArchive(path, names, true), WalkEnd::EndSignature);
    EXPECT_EQ(names.Entries.size(), FeatureManifest().at(archive).size());
  }
}

}  // namespace
