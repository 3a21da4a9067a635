#include "platform/OpenDirectory.h"

#include "platform/FileTime.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <csignal>
#include <random>

namespace platform {

namespace {

constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

template <typename Call>
int RetryOnInterrupt(Call call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Fresh names for the files made here: random, so that they do not collide with the names of an
// archive's entries or another run in the same directory, from a generator seeded once.
std::string FreshName() {
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char Digits[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::uint64_t bits = generator();
  std::string name = ".kavunzip-";
  for (int i = 0; i < 12; ++i, bits >>= 5)
    name += Digits[bits & 31];
  return name + ".tmp";
}

// The file CreateUniqueFile made last, while it has its temporary name, for a signal handler.
// The name is written before the handle is published and the handle taken back before the name
// changes, so that a handler never sees half a name.
volatile std::sig_atomic_t InTheMakingDirectory = NoDirectory;
char InTheMakingName[64];

void NoteFileInTheMaking(DirectoryHandle directory, const std::string& name) {
  InTheMakingDirectory = NoDirectory;
  name.copy(InTheMakingName, sizeof InTheMakingName - 1);
  InTheMakingName[std::min(name.size(), sizeof InTheMakingName - 1)] = '\0';
  InTheMakingDirectory = directory;
}

void ForgetFileInTheMaking(DirectoryHandle directory, const std::string& name) {
  if (InTheMakingDirectory == directory && name == InTheMakingName) {
    InTheMakingDirectory = NoDirectory;
  }
}

}  // namespace

void RemoveFileInTheMaking() {
  const int directory = InTheMakingDirectory;
  if (directory != NoDirectory) ::unlinkat(directory, InTheMakingName, 0);
}

namespace {

void RemoveAndEnd(int signal) {
  RemoveFileInTheMaking();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void RemoveFileInTheMakingOnTermination() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    std::signal(signal, &RemoveAndEnd);
}

DirectoryHandle OpenDirectory(const std::string& path) {
  const int fd = RetryOnInterrupt([&] { return ::open(path.c_str(), DirectoryFlags); });
  return fd < 0 ? NoDirectory : fd;
}

DirectoryHandle OpenOrMakeSubdirectory(DirectoryHandle parent, const std::string& name,
                                       bool* made) {
  // O_NOFOLLOW with O_DIRECTORY refuses a link to a directory as well as anything else.
  const int flags = DirectoryFlags | O_NOFOLLOW;
  if (made) *made = false;
  int fd = RetryOnInterrupt([&] { return ::openat(parent, name.c_str(), flags); });
  if (fd < 0 && errno == ENOENT) {
    // Made by someone else meanwhile is as good as made here: the open decides.
    const bool madeHere = ::mkdirat(parent, name.c_str(), 0777) == 0;
    if (!madeHere && errno != EEXIST) return NoDirectory;
    if (made) *made = madeHere;
    fd = RetryOnInterrupt([&] { return ::openat(parent, name.c_str(), flags); });
  }
  return fd < 0 ? NoDirectory : fd;
}

void CloseDirectory(DirectoryHandle& directory) {
  if (directory == NoDirectory) return;
  ::close(directory);
  directory = NoDirectory;
}

NameStatus StatusAt(DirectoryHandle directory, const std::string& name) {
  struct stat info;
  if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return {errno == ENOENT ? NameKind::Missing : NameKind::Unusable, {}, false};
  }
  NameStatus status{
      NameKind::Other,
      {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
      false};
  if (S_ISDIR(info.st_mode)) {
    status.Kind = NameKind::Directory;
  } else if (S_ISREG(info.st_mode)) {
    status.Kind = NameKind::RegularFile;
    status.Writable = ::faccessat(directory, name.c_str(), W_OK, AT_EACCESS) == 0;
  }
  return status;
}

FileHandle CreateUniqueFile(DirectoryHandle directory, std::string& name, std::uint32_t mode) {
  constexpr int Flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = FreshName();
    NoteFileInTheMaking(directory, name);
    const int fd = RetryOnInterrupt(
        [&] { return ::openat(directory, name.c_str(), Flags, static_cast<mode_t>(mode & 0777)); });
    if (fd >= 0) return fd;
    InTheMakingDirectory = NoDirectory;
    if (errno != EEXIST) break;
  }
  name.clear();
  return NoFile;
}

bool CreateUniqueLink(DirectoryHandle directory, const std::string& target, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = FreshName();
    NoteFileInTheMaking(directory, name);
    if (::symlinkat(target.c_str(), directory, name.c_str()) == 0) return true;
    InTheMakingDirectory = NoDirectory;
    if (errno != EEXIST) break;
  }
  name.clear();
  return false;
}

bool SetLinkTimeUtc(DirectoryHandle directory, const std::string& name, std::int64_t seconds,
                    std::uint32_t nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds % 1000000000u);
  return ::utimensat(directory, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void SetDirectoryPermissions(DirectoryHandle directory, std::uint32_t mode) {
  ::fchmod(directory, static_cast<mode_t>(PermissionsFor(mode)));
}

bool RemoveFileAt(DirectoryHandle directory, const std::string& name) {
  ForgetFileInTheMaking(directory, name);
  return ::unlinkat(directory, name.c_str(), 0) == 0;
}

bool RenameAt(DirectoryHandle directory, const std::string& from, const std::string& to) {
  const bool renamed = ::renameat(directory, from.c_str(), directory, to.c_str()) == 0;
  if (renamed) ForgetFileInTheMaking(directory, from);
  return renamed;
}

RenameOutcome RenameIfFree(DirectoryHandle directory, const std::string& from,
                           const std::string& to) {
  if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) {
    ForgetFileInTheMaking(directory, from);
    return RenameOutcome::Renamed;
  }
  // EINVAL: the file system does not offer the check (some network and FUSE file systems).
  return errno == EEXIST || errno == EINVAL || errno == ENOSYS ? RenameOutcome::NameTaken
                                                               : RenameOutcome::Failed;
}

}  // namespace platform
