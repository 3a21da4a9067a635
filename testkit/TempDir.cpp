#include "testkit/TempDir.h"

#include <cstdlib>
#include <stdexcept>

#include "testkit/Files.h"

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& root) {
  std::string pattern = (root / "kavtest-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot make a directory in " + root.string());
  }
  Root = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only or odd entries behind; make the tree removable first.
  for (auto it = fs::recursive_directory_iterator(Root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(Root, ignored);
}

std::string TempDir::Write(const std::string& name, std::span<const std::uint8_t> bytes) const {
  const std::string path = *this / name;
  WriteFileBytes(path, bytes);
  return path;
}

fs::path TmpfsRoot() {
  std::error_code error;
  return fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
}
