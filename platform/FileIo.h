// Plain file services for the engine: every operation reports its own outcome and none of them
// depends on an earlier one having succeeded.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using FileHandle = int;
inline constexpr FileHandle NoFile = -1;

// Where a file lives: two names with the same identity are the same file.
struct FileIdentity {
  std::uint64_t Device;
  std::uint64_t Inode;
  bool operator==(const FileIdentity&) const = default;
};

// Opens an existing regular file for reading; NoFile when that fails. A FIFO, a device or a
// socket is refused at once, without waiting for a writer or the device. identity, when given,
// receives the file's identity.
FileHandle OpenReadOnly(const std::string& path, FileIdentity* identity = nullptr);

// Size of an open file in bytes; false when it cannot be taken.
bool GetFileSize(FileHandle file, std::int64_t& size);

// Moves the file position to an absolute offset; false for a negative offset or a failed seek.
bool SeekFile(FileHandle file, std::int64_t offset);

// Reads up to count bytes at the file position. Returns the number of bytes that arrived (fewer
// than count only at the end of the file) or -1 on a read error.
std::int32_t ReadFile(FileHandle file, void* buffer, std::int32_t count);

// Reads up to count bytes at offset, leaving the file position alone; the count as ReadFile.
std::int32_t ReadFileAt(FileHandle file, void* buffer, std::int32_t count, std::int64_t offset);

// Creates a file for writing, truncating one that exists. On failure returns NoFile and puts the
// system's error number into error.
FileHandle CreateOrTruncate(const std::string& path, int& error);

// Writes count bytes; returns the number written (fewer than count only on failure) or -1.
std::int32_t WriteFile(FileHandle file, const void* data, std::int32_t count);

// Closes the file and marks the handle closed, so that closing twice does no harm.
void CloseFile(FileHandle& file);

// Deletes a file; false when it could not be deleted.
bool RemoveFile(const std::string& path);

// True when the system's error number says that a directory of the path does not exist.
bool IsPathNotFound(int error);

// Makes a write beyond the process's file size limit fail with an error, as a full disk does,
// instead of ending the process. Called once at program start.
void IgnoreFileSizeLimitSignal();

}  // namespace platform
