#include "platform/OpenDirectory.h"

#include "platform/FileTime.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <random>
#include <string>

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
// archive's entries or another run in the same directory, from a generator of the thread's own
// seeded once.
std::string FreshName() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char Digits[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::uint64_t bits = generator();
  std::string name = ".kavunzip-";
  for (int i = 0; i < 12; ++i, bits >>= 5)
    name += Digits[bits & 31];
  return name + ".tmp";
}

// The files CreateUniqueFile and CreateUniqueLink made that still have their temporary names, for
// a signal handler: several at once, since a batch's workers each make their own. A slot is
// claimed by its Used flag; its name is written before its directory is published and the
// directory taken back before the slot is given up, so that a handler never sees half a name.
// The atomics are lock-free, which makes them safe to read in a handler.
struct MakingSlot {
  std::atomic<bool> Used{false};
  std::atomic<int> Directory{NoDirectory};
  char Name[64];
};
constexpr std::size_t MakingSlotCount = 256;
MakingSlot MakingSlots[MakingSlotCount];
static_assert(std::atomic<int>::is_always_lock_free);

// A file beyond the slots (more files in the making than a batch ever has) is not noted.
void NoteFileInTheMaking(DirectoryHandle directory, const std::string& name) {
  for (MakingSlot& slot : MakingSlots) {
    bool expected = false;
    if (!slot.Used.compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
    name.copy(slot.Name, sizeof slot.Name - 1);
    slot.Name[std::min(name.size(), sizeof slot.Name - 1)] = '\0';
    slot.Directory.store(directory, std::memory_order_release);
    return;
  }
}

MakingSlot* FindFileInTheMaking(DirectoryHandle directory, const std::string& name) {
  for (MakingSlot& slot : MakingSlots) {
    if (slot.Used.load(std::memory_order_acquire) &&
        slot.Directory.load(std::memory_order_acquire) == directory && name == slot.Name) {
      return &slot;
    }
  }
  return nullptr;
}

void ForgetFileInTheMaking(DirectoryHandle directory, const std::string& name) {
  if (MakingSlot* const slot = FindFileInTheMaking(directory, name)) {
    slot->Directory.store(NoDirectory, std::memory_order_release);
    slot->Used.store(false, std::memory_order_release);
  }
}

}  // namespace

void RemoveFileInTheMaking() {
  for (const MakingSlot& slot : MakingSlots) {
    const int directory = slot.Directory.load(std::memory_order_acquire);
    if (directory != NoDirectory) ::unlinkat(directory, slot.Name, 0);
  }
}

void MoveFileInTheMaking(DirectoryHandle from, DirectoryHandle to, const std::string& name) {
  if (MakingSlot* const slot = FindFileInTheMaking(from, name)) {
    slot->Directory.store(to, std::memory_order_release);
  }
}

namespace {

// Removes the file in the making, then ends the process as the signal's default action does: by
// the same signal, with a core dump where that signal dumps one. While this runs the signal is
// blocked, and so is every other (a second signal cannot cut in); raised again under the default
// action, the signal waits until it is unblocked at the end, and the process ends there, in
// whichever thread took it, a fault's included. Only async-signal-safe calls.
void RemoveAndEnd(int signal) {
  RemoveFileInTheMaking();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
  // Another thread may have begun a file between the removal and here.
  RemoveFileInTheMaking();
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// Has the signal remove the file in the making before it ends the process, where the process
// leaves the signal to its default action. A signal the process ignores does not end it and
// stays ignored (SIGPIPE under nohup, or from a parent that ignores it); one that has a handler
// already (a sanitizer's for faults) keeps it.
void RemoveFirstOn(int signal, const struct sigaction& removing) {
  struct sigaction before {};
  if (::sigaction(signal, nullptr, &before) != 0) return;
  if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_DFL) return;
  ::sigaction(signal, &removing, nullptr);
}

}  // namespace

void RemoveFileInTheMakingOnTermination() {
  // Every signal whose default action ends the process, with or without a core dump. SIGXFSZ is
  // not among them: it is ignored (IgnoreFileSizeLimitSignal), so that a write beyond the file
  // size limit fails its entry like a full disk. The signals that stop, continue or are ignored
  // by default are left alone.
  static constexpr int Ending[] = {
      SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
      SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
      SIGSTKFLT,
#endif
#ifdef SIGIO
      SIGIO,
#elif defined(SIGPOLL)
      SIGPOLL,
#endif
#ifdef SIGPWR
      SIGPWR,
#endif
  };
  struct sigaction removing {};
  removing.sa_handler = &RemoveAndEnd;
  removing.sa_flags = SA_RESTART;
  sigfillset(&removing.sa_mask);
  for (const int signal : Ending)
    RemoveFirstOn(signal, removing);
  // The real-time signals end the process too; the C library keeps the ones below SIGRTMIN for
  // itself.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    RemoveFirstOn(signal, removing);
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

DirectoryHandle DuplicateDirectory(DirectoryHandle directory) {
  if (directory == NoDirectory) return NoDirectory;
  const int fd = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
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

namespace {

// Makes something under a fresh name inside the directory (make(name) true when it did, else
// false with errno), trying again while the name is taken; the name is noted as in the making
// while it is tried. False, with name empty, when nothing could be made.
template <typename Make>
bool MakeUnderFreshName(DirectoryHandle directory, std::string& name, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = FreshName();
    NoteFileInTheMaking(directory, name);
    if (make(name)) return true;
    ForgetFileInTheMaking(directory, name);
    if (errno != EEXIST) break;
  }
  name.clear();
  return false;
}

}  // namespace

FileHandle CreateUniqueFile(DirectoryHandle directory, std::string& name, std::uint32_t mode) {
  constexpr int Flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  MakeUnderFreshName(directory, name, [&](const std::string& fresh) {
    fd = RetryOnInterrupt([&] {
      return ::openat(directory, fresh.c_str(), Flags, static_cast<mode_t>(mode & 0777));
    });
    return fd >= 0;
  });
  return fd < 0 ? NoFile : fd;
}

FileHandle CreateAnonymousFile(DirectoryHandle directory, std::uint32_t mode) {
  // Such a file can be named only through its /proc path (LinkAnonymous).
  static const bool canBeNamed = ::access("/proc/self/fd", X_OK) == 0;
  if (!canBeNamed) return NoFile;
  constexpr int Flags = O_WRONLY | O_TMPFILE | O_CLOEXEC;
  const int fd = RetryOnInterrupt(
      [&] { return ::openat(directory, ".", Flags, static_cast<mode_t>(mode & 0777)); });
  return fd < 0 ? NoFile : fd;
}

namespace {

// Whether linkat takes an anonymous file by its handle (AT_EMPTY_PATH): newer kernels allow it
// for a file the caller opened itself, older ones only with a privilege. Found out at the first
// link and kept, for every thread.
std::atomic<bool> LinksByHandle{true};

// Links the anonymous file as name: by its handle where the kernel allows it, which spares the
// walk through /proc (a tenth of a small file's cost with several workers), else through its
// /proc path, which needs no privilege.
bool LinkAnonymous(FileHandle file, DirectoryHandle directory, const std::string& name) {
  const bool byHandle = LinksByHandle.load(std::memory_order_relaxed);
  if (byHandle) {
    if (::linkat(file, "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    // ENOENT is also what a refusal of the handle looks like; other errors are the name's or
    // the directory's.
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(file);
  const bool linked =
      ::linkat(AT_FDCWD, path.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  // Where /proc did what the handle could not, the handle was refused: /proc from now on.
  if (linked && byHandle) LinksByHandle.store(false, std::memory_order_relaxed);
  return linked;
}

}  // namespace

RenameOutcome LinkIfFree(FileHandle file, DirectoryHandle directory, const std::string& name) {
  if (LinkAnonymous(file, directory, name)) return RenameOutcome::Renamed;
  return errno == EEXIST ? RenameOutcome::NameTaken : RenameOutcome::Failed;
}

bool LinkUnique(FileHandle file, DirectoryHandle directory, std::string& name) {
  return MakeUnderFreshName(directory, name, [&](const std::string& fresh) {
    return LinkAnonymous(file, directory, fresh);
  });
}

bool CreateUniqueLink(DirectoryHandle directory, const std::string& target, std::string& name) {
  return MakeUnderFreshName(directory, name, [&](const std::string& fresh) {
    return ::symlinkat(target.c_str(), directory, fresh.c_str()) == 0;
  });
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
