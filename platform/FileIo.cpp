#include "platform/FileIo.h"

#include "platform/FaultHook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <limits>

namespace platform {

namespace {

FaultHook CurrentFaultHook;
bool FaultHookInAnyOrder = false;

// What the fault hook lets through of a read or write of count bytes at offset (-1: at the file
// position): count without a hook.
std::int32_t AllowedCount(FileOperation operation, FileHandle file, std::int32_t count,
                          std::int64_t offset = -1) {
  if (!CurrentFaultHook) return count;
  if (offset < 0) offset = ::lseek(file, 0, SEEK_CUR);
  const std::int32_t allowed = CurrentFaultHook(operation, file, count, offset);
  return allowed < count ? allowed : count;
}

}  // namespace

void SetFaultHook(FaultHook hook, bool anyOrder) {
  CurrentFaultHook = std::move(hook);
  FaultHookInAnyOrder = anyOrder;
}

bool FaultHookInstalled() {
  return CurrentFaultHook && !FaultHookInAnyOrder;
}

FileHandle OpenReadOnly(const std::string& path, FileIdentity* identity) {
  int fd;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; for a regular file it changes
  // nothing.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NoFile;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return NoFile;
  }
  if (identity) {
    *identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  }
  return fd;
}

bool GetPathIdentity(const std::string& path, FileIdentity& identity) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

bool GetFileSize(FileHandle file, std::int64_t& size) {
  struct stat info;
  if (file == NoFile || ::fstat(file, &info) != 0) return false;
  size = info.st_size;
  return true;
}

bool SeekFile(FileHandle file, std::int64_t offset) {
  if (file == NoFile || offset < 0) return false;
  return ::lseek(file, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

namespace {

// Reads until count bytes arrived or the file ended; readPiece(destination, n, done) reads once.
template <typename ReadPiece>
std::int32_t ReadFully(void* buffer, std::int32_t count, ReadPiece readPiece) {
  auto* out = static_cast<char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    const ssize_t got = readPiece(out + done, static_cast<size_t>(count - done), done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;  // end of file
    done += static_cast<std::int32_t>(got);
  }
  return done;
}

}  // namespace

std::int32_t ReadFile(FileHandle file, void* buffer, std::int32_t count) {
  if (file == NoFile || count < 0) return -1;
  count = AllowedCount(FileOperation::Read, file, count);
  if (count < 0) return -1;
  return ReadFully(buffer, count,
                   [file](char* to, size_t n, std::int32_t) { return ::read(file, to, n); });
}

std::int32_t ReadFileAt(FileHandle file, void* buffer, std::int32_t count, std::int64_t offset) {
  if (file == NoFile || count < 0 || offset < 0) return -1;
  // Nothing lies that far into any file; the offsets of the read must not wrap around.
  if (offset > std::numeric_limits<std::int64_t>::max() - count) return 0;
  count = AllowedCount(FileOperation::Read, file, count, offset);
  if (count < 0) return -1;
  return ReadFully(buffer, count, [file, offset](char* to, size_t n, std::int32_t done) {
    return ::pread(file, to, n, static_cast<off_t>(offset + done));
  });
}

FileHandle CreateOrTruncate(const std::string& path, int& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  error = fd < 0 ? errno : 0;
  return fd < 0 ? NoFile : fd;
}

std::int32_t WriteFile(FileHandle file, const void* data, std::int32_t count) {
  if (file == NoFile || count < 0) return -1;
  const std::int32_t allowed = AllowedCount(FileOperation::Write, file, count);
  if (allowed < 0) return -1;
  const auto* in = static_cast<const char*>(data);
  std::int32_t done = 0;
  while (done < allowed) {
    ssize_t put = ::write(file, in + done, static_cast<size_t>(allowed - done));
    if (put < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (put == 0) break;
    done += static_cast<std::int32_t>(put);
  }
  return done;
}

void CloseFile(FileHandle& file) {
  if (file == NoFile) return;
  ::close(file);  // the descriptor is released even when close reports an error
  file = NoFile;
}

bool RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool IsPathNotFound(int error) {
  return error == ENOENT || error == ENOTDIR;
}

void IgnoreFileSizeLimitSignal() {
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
