#include "platform/Directory.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <memory>

namespace platform {

std::string CurrentDirectory() {
  std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
  return cwd ? std::string(cwd.get()) : std::string();
}

bool IsExistingDirectory(const std::string& path) {
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int MakeDirectory(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

bool IsAbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

}  // namespace platform
