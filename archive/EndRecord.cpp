#include "archive/EndRecord.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "archive/ByteOrder.h"
#include "archive/RunObserver.h"
#include "archive/packdefs.h"
#include "platform/MessagePump.h"

namespace archive {

namespace {

// Reads count bytes at start for the search. Where some of them cannot be read (a missing part of
// a split set lies there), the others are read piece by piece and the gap holds zeros, in which no
// signature stands: an end record and a directory behind a missing part are still found. The
// count up to the last byte read, -1 when none could be.
std::int32_t ReadFilled(ArchiveReader& archive, std::uint8_t* into, std::int32_t count,
                        std::int64_t start) {
  const std::int32_t whole = archive.ReadAt(into, count, start);
  // All of them, or all up to the end of the archive.
  if (whole == count || (whole >= 0 && start + whole >= archive.Size())) return whole;
  constexpr std::int32_t Piece = 4096;
  std::int32_t filled = -1;
  for (std::int32_t at = 0; at < count; at += Piece) {
    const std::int32_t wanted = std::min(Piece, count - at);
    const std::int32_t got = std::max(archive.ReadAt(into + at, wanted, start + at), 0);
    std::memset(into + at + got, 0, static_cast<std::size_t>(wanted - got));
    if (got > 0) filled = at + got;
  }
  return filled;
}

// Reads for the search: those that lie within the window held in memory take their bytes from
// there, the others go through a few blocks of the archive kept from the reads before. The places
// that candidates lead to move along with them (a flood of end records all a directory's size
// behind the place they lead to) or stay put (all leading to one offset), so that a search reads
// each block of the archive a few times at most, however many candidates it judges.
class SearchReads {
 public:
  explicit SearchReads(ArchiveReader& archive) : Archive(archive) {}

  void SetWindow(const std::uint8_t* bytes, std::int64_t start, std::int32_t length) {
    Window = bytes;
    WindowStart = start;
    WindowLength = length;
  }

  bool Read(std::int64_t offset, std::uint8_t* into, std::int32_t count) {
    if (offset < 0 || count < 0) return false;
    if (Window && offset >= WindowStart && offset + count <= WindowStart + WindowLength) {
      std::memcpy(into, Window + (offset - WindowStart), static_cast<std::size_t>(count));
      return true;
    }
    const std::int64_t blockStart = offset / BlockSize * BlockSize;
    if (offset + count > blockStart + BlockSize)
      return ReadFilled(Archive, into, count, offset) == count;
    Block& block = BlockAt(blockStart);
    if (block.Length < 0 || offset + count > blockStart + block.Length) return false;
    std::memcpy(into, block.Bytes.get() + (offset - blockStart), static_cast<std::size_t>(count));
    return true;
  }

  bool CentralHeaderAt(std::int64_t offset) {
    std::uint8_t bytes[4];
    return Read(offset, bytes, 4) && ReadU32(bytes) == CentralHeaderSignature;
  }

  ArchiveReader& Archive;

 private:
  static constexpr std::int32_t BlockSize = 64 * 1024;
  struct Block {
    std::unique_ptr<std::uint8_t[]> Bytes;
    std::int64_t Start = -1;
    std::int32_t Length = -1;  // bytes the read gave, -1 after a read error
  };

  // The block that starts at start, read unless it is kept; the one used longer ago makes room.
  Block& BlockAt(std::int64_t start) {
    for (Block& block : Blocks) {
      if (block.Start == start) return block;
    }
    Block& block = Blocks[Next];
    Next = (Next + 1) % Blocks.size();
    if (!block.Bytes) block.Bytes.reset(new (std::nothrow) std::uint8_t[BlockSize]);
    block.Start = start;
    block.Length = block.Bytes ? ReadFilled(Archive, block.Bytes.get(), BlockSize, start) : -1;
    return block;
  }

  const std::uint8_t* Window = nullptr;
  std::int64_t WindowStart = 0;
  std::int32_t WindowLength = 0;
  std::array<Block, 3> Blocks;
  std::size_t Next = 0;
};

// The directory's size, offset, disks and the record the walk ends at, from a ZIP64 end record,
// when the end record at endRecord has one: where its locator says, or right in front of the
// locator (the archive behind other data).
struct DirectoryFields {
  std::uint64_t Size;
  std::uint64_t Offset;
  std::uint32_t ThisDisk;
  std::uint32_t DirectoryDisk;
  std::int64_t End;
};

void ReadZip64EndRecord(SearchReads& reads, std::int64_t endRecord, DirectoryFields& fields) {
  const std::int64_t locatorAt = endRecord - Zip64Locator::Size;
  std::uint8_t locator[Zip64Locator::Size];
  if (locatorAt < 0 || !reads.Read(locatorAt, locator, Zip64Locator::Size) ||
      ReadU32(locator) != Zip64LocatorSignature) {
    return;
  }
  const std::uint64_t written = ReadU64(locator + Zip64Locator::EndRecordOffset) +
                                static_cast<std::uint64_t>(reads.Archive.DiskStart(
                                    ReadU32(locator + Zip64Locator::EndRecordDisk)));
  const std::int64_t candidates[] = {
      written < static_cast<std::uint64_t>(locatorAt) ? static_cast<std::int64_t>(written) : -1,
      locatorAt - Zip64EndRecord::Size};
  for (const std::int64_t at : candidates) {
    std::uint8_t record[Zip64EndRecord::Size];
    if (reads.Read(at, record, Zip64EndRecord::Size) &&
        ReadU32(record) == Zip64EndRecordSignature) {
      fields = {ReadU64(record + Zip64EndRecord::DirectorySize),
                ReadU64(record + Zip64EndRecord::DirectoryOffset),
                ReadU32(record + Zip64EndRecord::ThisDisk),
                ReadU32(record + Zip64EndRecord::DirectoryDisk), at};
      return;
    }
  }
}

std::optional<DirectoryPlace> Place(SearchReads& reads, std::int64_t endRecord) {
  std::uint8_t record[EndRecord::Size];
  if (!reads.Read(endRecord, record, EndRecord::Size)) return std::nullopt;
  DirectoryFields fields{
      ReadU32(record + EndRecord::DirectorySize), ReadU32(record + EndRecord::DirectoryOffset),
      ReadU16(record + EndRecord::ThisDisk), ReadU16(record + EndRecord::DirectoryDisk), endRecord};
  ReadZip64EndRecord(reads, endRecord, fields);

  const std::int64_t end = fields.End;
  const auto fileEnd = static_cast<std::uint64_t>(end);
  const std::uint64_t diskStart =
      static_cast<std::uint64_t>(reads.Archive.DiskStart(fields.DirectoryDisk));
  // Where the directory is recorded to start; beyond the end record when it cannot be there.
  const std::uint64_t recorded = fields.Offset <= fileEnd - std::min(fileEnd, diskStart)
                                     ? diskStart + fields.Offset
                                     : fileEnd + 1;
  DirectoryPlace place{static_cast<std::int64_t>(std::min(recorded, fileEnd + 1)),
                       end,
                       0,
                       fields.ThisDisk,
                       false,
                       fields.Size == 0 && recorded == fileEnd};
  if (recorded <= fileEnd && reads.CentralHeaderAt(static_cast<std::int64_t>(recorded))) {
    place.Found = true;
  } else if (fields.Size <= fileEnd && fileEnd - fields.Size != recorded &&
             reads.CentralHeaderAt(static_cast<std::int64_t>(fileEnd - fields.Size))) {
    // Every offset of the archive is off by the same amount; a recorded offset too large for the
    // difference to be told is left alone (Shift 0), and each entry is looked for where it says.
    place.Start = static_cast<std::int64_t>(fileEnd - fields.Size);
    const std::uint64_t written = diskStart + fields.Offset;
    if (written >= diskStart && written <= static_cast<std::uint64_t>(INT64_MAX)) {
      place.Shift = place.Start - static_cast<std::int64_t>(written);
    }
    place.Found = true;
  }
  return place;
}

// Whether the signature at candidate, whose 22 bytes lie in the window at record, can be an end
// record at all, judged from those bytes alone: its comment reaches the end of the file, it has a
// ZIP64 locator in front, or its directory can lie before it. A flood of signatures is passed
// over without a read.
bool MayBeEndRecord(const std::uint8_t* record, const std::uint8_t* window,
                    std::int64_t windowStart, std::int64_t candidate, std::int64_t fileSize,
                    bool directoryRequired) {
  if (candidate + EndRecord::Size + ReadU16(record + EndRecord::CommentLength) == fileSize) {
    return true;
  }
  const std::int64_t locatorAt = candidate - Zip64Locator::Size;
  if (locatorAt < windowStart ||
      ReadU32(window + (locatorAt - windowStart)) == Zip64LocatorSignature) {
    return true;  // a ZIP64 locator may stand there, or it lies outside the window
  }
  const std::uint32_t size = ReadU32(record + EndRecord::DirectorySize);
  const std::uint32_t offset = ReadU32(record + EndRecord::DirectoryOffset);
  if (size == 0 && offset == candidate && !directoryRequired) return true;
  // The directory lies where the offset says (a split archive's disk can only move it further
  // on) or just before the end record, where its size says.
  return offset <= candidate || size <= candidate;
}

bool IsEndRecord(SearchReads& reads, std::int64_t fileSize, std::int64_t candidate,
                 bool directoryRequired) {
  std::uint8_t record[EndRecord::Size];
  if (!reads.Read(candidate, record, EndRecord::Size)) return false;
  if (!directoryRequired &&
      candidate + EndRecord::Size + ReadU16(record + EndRecord::CommentLength) == fileSize) {
    return true;
  }
  const std::optional<DirectoryPlace> place = Place(reads, candidate);
  return place && (place->Found || (place->Empty && !directoryRequired));
}

}  // namespace

std::optional<DirectoryPlace> PlaceDirectory(ArchiveReader& archive, std::int64_t endRecord) {
  SearchReads reads(archive);
  return Place(reads, endRecord);
}

std::int64_t FindEndRecord(ArchiveReader& archive, std::int64_t size, std::int64_t searchFloor,
                           bool directoryRequired) {
  const std::int64_t searched = size - searchFloor;
  if (searched <= 0) return -1;
  const std::int32_t windowLength =
      searched <= EndSearchWindow ? static_cast<std::int32_t>(searched) : EndSearchWindow;
  std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[windowLength + 1]);
  if (!window) return -1;
  SearchReads reads(archive);
  std::int64_t windowStart = size - windowLength;
  for (;;) {
    if (ReadFilled(archive, window.get(), windowLength, windowStart) != windowLength) return -1;
    reads.SetWindow(window.get(), windowStart, windowLength);
    // A candidate leaves room for the 22 bytes of a whole end record inside the window; the
    // hit nearest the end of the file that is an end record wins.
    for (std::int32_t offset = windowLength - EndRecord::Size; offset >= 0; --offset) {
      const std::uint8_t* record = window.get() + offset;
      if (ReadU32(record) != EndRecordSignature) continue;
      const std::int64_t candidate = windowStart + offset;
      if (MayBeEndRecord(record, window.get(), windowStart, candidate, size, directoryRequired) &&
          IsEndRecord(reads, size, candidate, directoryRequired)) {
        return candidate;
      }
    }
    if (windowStart == searchFloor) return -1;
    // A search through a large file without an end record takes a while: within a run the window
    // is served between its windows, and a stop ends it.
    if (RunObserver* const run = CurrentRunObserver()) {
      platform::RunMessagePumpHook();
      if (run->StopAsked()) return -1;
    }
    // Consecutive windows overlap by the size of an end record.
    windowStart -= windowLength - EndRecord::Size;
    if (windowStart < searchFloor) windowStart = searchFloor;
  }
}

}  // namespace archive
