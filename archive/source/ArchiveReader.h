// The bytes of an archive as the engine reads them, at any offset: one file, the parts of a split
// archive as if they lay side by side in one file (ArchiveParts.h), or a stream that is read once
// from its start to its end (StreamedArchive.h).
#pragma once

#include <cstdint>

namespace archive {

class ArchiveReader {
 public:
  virtual ~ArchiveReader() = default;

  // Reads up to count bytes at offset into buffer, as one read of a file would: all of them,
  // fewer only where the archive ends (or a part of it is missing), or -1 on a read error.
  virtual std::int32_t ReadAt(void* buffer, std::int32_t count, std::int64_t offset) = 0;

  // The archive's size in bytes; -1 while it is not known (a stream not yet read to its end).
  virtual std::int64_t Size() = 0;

  // Where the part that the records number disk starts among the bytes: the records of a split
  // archive count their offsets from the start of their part. An archive of one part is disk 0
  // whatever a record says: writers put all sorts of numbers there.
  virtual std::int64_t DiskStart(std::uint32_t disk) const {
    static_cast<void>(disk);
    return 0;
  }
};

}  // namespace archive
