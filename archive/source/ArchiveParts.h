// The files an archive consists of, read as one (ArchiveReader). Mostly that is one file; two
// other shapes are read as well:
//   - a split archive as zip -s makes it: name.z01, name.z02, ..., and name.zip last, which holds
//     the central directory; its end record gives its own disk number, and the records count
//     their offsets from the start of their disk;
//   - an archive cut into pieces (split -b, 7-Zip's volumes): name.001, name.002, ...; the pieces
//     side by side are the archive.
// The parts lie one behind the other, each starting where the one before ends. A part that is
// missing reads as an error over a room as large as the others of its set: the entries whose
// bytes lie in it fail, and those around it still read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/source/ArchiveReader.h"
#include "platform/FileIo.h"

namespace archive {

class ArchiveParts : public ArchiveReader {
 public:
  // Opens the archive at path with the other parts of its set, where it is the last part of a
  // split archive (name.zip beside name.z01) or the first piece of a cut one (name.001). Null when
  // path itself cannot be opened as a regular file.
  static std::unique_ptr<ArchiveParts> Open(const std::string& path);

  ~ArchiveParts() override;
  ArchiveParts(const ArchiveParts&) = delete;
  ArchiveParts& operator=(const ArchiveParts&) = delete;

  std::int32_t ReadAt(void* buffer, std::int32_t count, std::int64_t offset) override;
  std::int64_t Size() override { return TotalSize; }
  std::int64_t DiskStart(std::uint32_t disk) const override;

  // Called with the disk number of the end record once it is found: an archive of one file that
  // is disk n > 0 is the last part of a split archive whose other parts are not there. Its
  // records for other disks then lead to no bytes at all.
  void NoteLastDisk(std::uint32_t disk);

  // The file names of the parts of the set that are not there, in their order; of more than 8,
  // the first 7, "…" and the last.
  std::vector<std::string> MissingParts() const;

  // The file name of the first missing part that the archive's bytes [from, to) reach into;
  // empty where they lie in parts that are there.
  std::string MissingPartIn(std::int64_t from, std::int64_t to) const;

  // More than one file, or a file that is one part of several.
  bool IsSplit() const { return Parts.size() > 1 || LastDisk > 0; }

  // The one file of an archive of one part: the engine reads it directly. NoFile otherwise.
  platform::FileHandle SingleFile() const;

  // The identities of the files that are there, for the check that no output replaces them.
  std::vector<platform::FileIdentity> Identities() const;

  // The identity of the file at the path the archive was opened with.
  const platform::FileIdentity& MainIdentity() const { return Parts[Main].Identity; }

 private:
  struct Part {
    std::string Path;
    platform::FileHandle File = platform::NoFile;  // NoFile: the part is missing
    platform::FileIdentity Identity{};
    std::int64_t Start = 0;  // where its bytes begin among the archive's
    std::int64_t Size = 0;   // its room: the file's size, or a guess for a missing part
  };
  enum class Shape { Single, SplitArchive, Pieces };

  ArchiveParts() = default;
  // Lays the parts out one behind the other; a missing part gets the room of the largest part
  // that is there and not the last.
  void LayOut();

  std::vector<Part> Parts;  // in disk order (in the order of their numbers)
  std::size_t Main = 0;     // the part the archive was opened with: the last of a split archive,
                            // the first of a cut one
  Shape Kind = Shape::Single;
  std::int64_t TotalSize = 0;
  std::uint32_t LastDisk = 0;  // the disk number of the last part
};

// The archives that paths name, each split or cut archive once: a part of one stands for its set
// (the path ArchiveSetMainPath gives), and adds nothing where the set is named already, by a
// path of listed or one before it. A path named twice stays twice.
std::vector<std::string> ArchiveSetsOf(const std::vector<std::string>& paths,
                                       const std::vector<std::string>& listed = {});

// The file that stands for the whole set when path is one of its parts: name.zip for name.z01,
// name.z02, ... when name.zip is there; name.001 for name.002, name.003, ... when name.001 is
// there. Any other path comes back as it is.
std::string ArchiveSetMainPath(const std::string& path);

}  // namespace archive
