// A walk over an archive's local headers, from the first to the last, for archives whose central
// directory cannot be found or read (cut short, its end record damaged) and for archives read
// from a stream, which cannot be sought. Each entry is read from its local header; where its data
// ends is known from the sizes the header gives or, where it leaves them to a data descriptor,
// from the data itself (a stream that ends itself, or stored data up to the descriptor of the
// bytes before it). The next header follows behind the data and its descriptor; the walk ends at
// the central directory, and stops at anything else.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "archive/ExtraField.h"
#include "archive/source/ArchiveReader.h"
#include "archive/unzip.h"

namespace archive {

// One entry as its local header gives it.
struct LocalHeaderRecord {
  std::int64_t Offset = 0;       // where the header starts
  std::string Name;              // UTF-8, '/' separators, cut at a NUL and at the path limit
  std::uint16_t NameLength = 0;  // of the name as stored
  std::uint32_t DosDateTime = 0;
  std::int64_t DataOffset = 0;       // where the entry's data starts
  std::uint64_t CompressedSize = 0;  // as the header (or its ZIP64 block) says; 0 when deferred
  std::uint64_t UnpackedSize = 0;    // likewise
  std::uint16_t Method = 0;
  std::uint16_t Flags = 0;
  bool SizesDeferred = false;  // flag bit 3 with a compressed size of 0
  bool Zip64 = false;          // the extra field holds a ZIP64 block
};

// Where the entry's data ends as its header declares it; not known (DataEnd -1) where the
// header leaves the sizes to a descriptor.
EntryExtent DeclaredExtent(const LocalHeaderRecord& record);

// Reads the local header at offset; false when none stands there whole.
//
// A local header says nothing of the system that made the entry: a name without the UTF-8 flag
// (or a Unicode Path block) is taken as UTF-8 where it is well-formed UTF-8, else in the code page
// that it decides alone as the names of a directory decide theirs together (NamePage.h): code
// page 437, which the tools of systems without UTF-8 names write, unless another page reads it
// clearly better. A forced page reads every such name.
bool ReadLocalHeaderRecord(ArchiveReader& archive, std::int64_t offset, LocalHeaderRecord& record);

// The first local header of the archive: at its start, behind the marker that begins a split
// archive, or further on behind other data (a program, a script), the first one found. -1 when
// the archive holds none. A long search calls eachPiece, when given, between the pieces it reads
// (to let the window process its events); once that answers false the search gives up with -1.
std::int64_t FindFirstLocalHeader(ArchiveReader& archive,
                                  const std::function<bool()>& eachPiece = {});

// Where the next record starts behind an entry whose data ended as extent says: right there, or
// behind its data descriptor. -1 when that cannot be told.
std::int64_t NextRecordOffset(ArchiveReader& archive, const EntryExtent& extent);

// What stands at offset: a local header, which the walk reads next; a record that comes after
// the entries (the central directory, the end records), where the walk is done; or anything
// else, where it stops on damage.
enum class RecordKind { LocalHeader, EndOfEntries, Other };
RecordKind RecordAt(ArchiveReader& archive, std::int64_t offset);

}  // namespace archive
