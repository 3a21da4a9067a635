// Finding an archive's end of central directory record, and from it the central directory.
//
// The file is searched backwards for the end signature; the hit nearest the end of the file that
// is an end record wins. A hit is an end record when its comment reaches exactly the end of the
// file, or when the directory it leads to is there. A signature that happens to stand in a
// comment or in an entry's data is passed over, and so is a flood of them: each hit is first
// judged from the bytes of the search window alone, so the search reads the file once, with a
// small, constant amount of work for each byte.
#pragma once

#include <cstdint>
#include <optional>

#include "archive/source/ArchiveReader.h"

namespace archive {

// The end record is searched backwards in windows of this many bytes.
inline constexpr std::int32_t EndSearchWindow = 4096;

// Where the central directory of an end record lies.
struct DirectoryPlace {
  std::int64_t Start;  // the directory's first byte in the file
  std::int64_t End;    // the end record, or the ZIP64 end record in front of it: the walk ends at
                       // its signature
  std::int64_t Shift;  // added to the archive's own offsets: the bytes of whatever precedes the
                       // archive in the file (a stub, a script), negative where bytes are missing
                       // at the front
  std::uint32_t ThisDisk;  // the disk number of the end record: more than 0 in a split archive
  bool Found;              // a central header stands at Start
  bool Empty;              // the directory is empty, and ends right where it starts
};

// Reads the end record at endRecord (and the ZIP64 end record it leads to) and finds the
// directory: where the records say or, when no central header stands there but one stands at
// the end record's position less the directory's size, there. The archive's offsets then all
// move by the difference: data in front of the archive that they do not count, or bytes missing
// at its front (the directory offset may then even lie past the end of the file). Not found when
// neither place holds a central header.
std::optional<DirectoryPlace> PlaceDirectory(ArchiveReader& archive, std::int64_t endRecord);

// Searches the archive backwards, from its end down to searchFloor, for the end record: the
// offset of the first signature from the end that is an end record (see above; with
// directoryRequired, only one whose directory is there and not empty counts). -1 when there is
// none or the archive cannot be read.
std::int64_t FindEndRecord(ArchiveReader& archive, std::int64_t size, std::int64_t searchFloor,
                           bool directoryRequired);

}  // namespace archive
