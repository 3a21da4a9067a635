#include "archive/ZipRead.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "archive/ByteOrder.h"
#include "archive/EntryName.h"
#include "archive/ExtraField.h"
#include "platform/Directory.h"
#include "platform/FileIo.h"
#include "platform/PathLimit.h"

namespace archive {

namespace {

bool IsCapped(const ZipDirCursor& cursor) {
  return cursor.BufferSize == DirectoryCap;
}

std::uint64_t ReadU64(const std::uint8_t* bytes) {
  return ReadU32(bytes) | std::uint64_t{ReadU32(bytes + 4)} << 32;
}

bool ReadAt(platform::FileHandle file, std::int64_t offset, std::uint8_t* into,
            std::int32_t count) {
  return offset >= 0 && platform::ReadFileAt(file, into, count, offset) == count;
}

bool SignatureAt(platform::FileHandle file, std::int64_t offset, std::uint32_t signature) {
  std::uint8_t bytes[4];
  return ReadAt(file, offset, bytes, 4) && ReadU32(bytes) == signature;
}

// Length of the central record at Position when its fixed part lies within the filled bytes.
// Computed at full width: name, extra field and comment can make it exceed 65535.
bool RecordFits(const ZipDirCursor& cursor) {
  const std::uint32_t position = cursor.Position;
  if (position + CentralHeader::Size > cursor.FilledSize) return false;
  const std::uint8_t* record = cursor.Buffer + position;
  const std::uint32_t length = CentralHeader::Size + ReadU16(record + CentralHeader::NameLength) +
                               ReadU16(record + CentralHeader::ExtraLength) +
                               ReadU16(record + CentralHeader::CommentLength);
  return position + length <= cursor.FilledSize;
}

// Slides the window of a capped walk: the unread tail moves to the front and the archive fills
// the rest, continuing where the previous read stopped.
bool RefillWindow(ZipDirCursor& cursor) {
  const std::int32_t kept = cursor.FilledSize - cursor.Position;
  std::memmove(cursor.Buffer, cursor.Buffer + cursor.Position, static_cast<std::size_t>(kept));
  const std::int32_t got =
      platform::ReadFile(cursor.ArchiveFile, cursor.Buffer + kept, cursor.BufferSize - kept);
  if (got < 0) return false;
  cursor.FilledSize = static_cast<std::uint16_t>(kept + got);
  cursor.Position = 0;
  return true;
}

// Where the central directory of an end record lies.
struct DirectoryPlace {
  std::int64_t Start;  // the directory's first byte in the file
  std::int64_t End;    // the end record, or the ZIP64 end record in front of it: the walk ends at
                       // its signature
  std::int64_t Shift;  // to be added to the archive's own offsets
  bool Found;          // a central header stands at Start
  bool Empty;          // the directory is empty, and ends right where it starts
};

// The directory's size and offset from a ZIP64 end record, when the end record at endRecord has
// one: where its locator says, or right in front of the locator (the archive behind other data).
bool ReadZip64EndRecord(platform::FileHandle file, std::int64_t endRecord, std::uint64_t& size,
                        std::uint64_t& offset, std::int64_t& recordAt) {
  const std::int64_t locatorAt = endRecord - Zip64Locator::Size;
  std::uint8_t locator[Zip64Locator::Size];
  if (locatorAt < 0 || !ReadAt(file, locatorAt, locator, Zip64Locator::Size) ||
      ReadU32(locator) != Zip64LocatorSignature) {
    return false;
  }
  const std::uint64_t written = ReadU64(locator + Zip64Locator::EndRecordOffset);
  const std::int64_t candidates[] = {
      written < static_cast<std::uint64_t>(locatorAt) ? static_cast<std::int64_t>(written) : -1,
      locatorAt - Zip64EndRecord::Size};
  for (const std::int64_t at : candidates) {
    std::uint8_t record[Zip64EndRecord::Size];
    if (ReadAt(file, at, record, Zip64EndRecord::Size) &&
        ReadU32(record) == Zip64EndRecordSignature) {
      size = ReadU64(record + Zip64EndRecord::DirectorySize);
      offset = ReadU64(record + Zip64EndRecord::DirectoryOffset);
      recordAt = at;
      return true;
    }
  }
  return false;
}

// Reads the end record at endRecord (and the ZIP64 end record it leads to) and finds the
// directory: where the records say or, when no directory stands there but one stands where the
// end record's position less the directory's size says, there. The archive then follows other
// data (a self-extractor's program, a script) that its offsets do not count, and all of them move
// by the difference.
std::optional<DirectoryPlace> PlaceDirectory(platform::FileHandle file, std::int64_t endRecord) {
  std::uint8_t record[EndRecord::Size];
  if (!ReadAt(file, endRecord, record, EndRecord::Size)) return std::nullopt;
  std::uint64_t size = ReadU32(record + EndRecord::DirectorySize);
  std::uint64_t offset = ReadU32(record + EndRecord::DirectoryOffset);
  std::int64_t end = endRecord;
  ReadZip64EndRecord(file, endRecord, size, offset, end);

  const auto fileEnd = static_cast<std::uint64_t>(end);
  DirectoryPlace place{offset <= fileEnd ? static_cast<std::int64_t>(offset) : end + 1, end, 0,
                       false, size == 0 && offset == fileEnd};
  if (offset <= fileEnd && SignatureAt(file, place.Start, CentralHeaderSignature)) {
    place.Found = true;
  } else if (size <= fileEnd && fileEnd - size > offset &&
             SignatureAt(file, end - static_cast<std::int64_t>(size), CentralHeaderSignature)) {
    place.Start = end - static_cast<std::int64_t>(size);
    place.Shift = static_cast<std::int64_t>(fileEnd - size - offset);
    place.Found = true;
  }
  return place;
}

// Whether the end signature at candidate belongs to the archive's end record: its comment reaches
// exactly the end of the file, or the directory it leads to is there (an empty one will do unless
// directoryRequired). A signature that happens to stand in a comment, or in an entry's data, is
// passed over.
bool IsEndRecord(platform::FileHandle file, std::int64_t fileSize, std::int64_t candidate,
                 bool directoryRequired) {
  std::uint8_t record[EndRecord::Size];
  if (!ReadAt(file, candidate, record, EndRecord::Size)) return false;
  if (!directoryRequired &&
      candidate + EndRecord::Size + ReadU16(record + EndRecord::CommentLength) == fileSize) {
    return true;
  }
  const std::optional<DirectoryPlace> place = PlaceDirectory(file, candidate);
  return place && (place->Found || (place->Empty && !directoryRequired));
}

// Scans the file backwards, from its end down to searchFloor, in overlapping windows for the end
// record. Returns its offset, or -1 when there is none or the file cannot be read.
std::int64_t FindEndRecord(platform::FileHandle file, std::int64_t fileSize,
                           std::int64_t searchFloor, bool directoryRequired) {
  const std::int64_t searched = fileSize - searchFloor;
  const std::int32_t windowLength =
      searched <= EndSearchWindow ? static_cast<std::int32_t>(searched) : EndSearchWindow;
  std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[windowLength + 1]);
  if (!window) return -1;
  std::int64_t windowStart = fileSize - windowLength;
  for (;;) {
    if (!platform::SeekFile(file, windowStart) ||
        platform::ReadFile(file, window.get(), windowLength) != windowLength) {
      return -1;
    }
    // A candidate leaves room for the 22 bytes of a whole end record inside the window; the
    // hit nearest the end of the file that is an end record wins.
    for (std::int32_t offset = windowLength - EndRecord::Size; offset >= 0; --offset) {
      if (ReadU32(window.get() + offset) == EndRecordSignature &&
          IsEndRecord(file, fileSize, windowStart + offset, directoryRequired)) {
        return windowStart + offset;
      }
    }
    if (windowStart == searchFloor) return -1;
    // Consecutive windows overlap by the size of an end record.
    windowStart -= windowLength - EndRecord::Size;
    if (windowStart < searchFloor) windowStart = searchFloor;
  }
}

}  // namespace

int OpenZipDirectory(const std::string& path, ZipDirCursor& cursor) {
  cursor.Buffer = nullptr;
  cursor.End = WalkEnd::Walking;
  platform::FileHandle file = platform::OpenReadOnly(path);
  if (file == platform::NoFile) return -1;

  std::int64_t fileSize = 0;
  std::int64_t endRecord = -1;
  if (platform::GetFileSize(file, fileSize) && fileSize > 0) {
    endRecord = FindEndRecord(file, fileSize, 0, false);
  }
  if (endRecord < 0) {
    platform::CloseFile(file);
    return -1;
  }
  if (endRecord < CentralHeader::Size) {
    platform::CloseFile(file);
    return -2;
  }
  // The directory reaches up to and including the signature of the end record (or of the ZIP64
  // end record in front of it), so a walk always meets that signature at the tail of what it
  // loaded. An offset beyond the end record leaves no room for a directory at all.
  const std::optional<DirectoryPlace> place = PlaceDirectory(file, endRecord);
  if (!place || place->Start > place->End) {
    platform::CloseFile(file);
    return -1;
  }
  const std::int64_t directorySize = place->End - place->Start + 4;
  const std::uint16_t bufferSize =
      directorySize >= DirectoryCap ? DirectoryCap : static_cast<std::uint16_t>(directorySize);

  // The spare byte behind the directory keeps a whole-buffer read from needing a special case.
  cursor.Buffer = new (std::nothrow) std::uint8_t[bufferSize + 1];
  const std::int32_t got = cursor.Buffer && platform::SeekFile(file, place->Start)
                               ? platform::ReadFile(file, cursor.Buffer, bufferSize)
                               : -1;
  if (got < 0) {
    delete[] cursor.Buffer;
    cursor.Buffer = nullptr;
    platform::CloseFile(file);
    return -1;
  }
  cursor.DirectoryOffset = static_cast<std::uint64_t>(place->Start);
  cursor.OffsetShift = place->Shift;
  cursor.BufferSize = bufferSize;
  cursor.FilledSize = static_cast<std::uint16_t>(got);
  cursor.Position = 0;
  if (IsCapped(cursor)) {
    cursor.ArchiveFile = file;  // stays open, positioned just behind the loaded bytes
  } else {
    platform::CloseFile(file);
  }

  const int result = DecodeDirRecord(cursor);
  if (result != 0) CloseZipDirectory(cursor);
  return result;
}

int DecodeDirRecord(ZipDirCursor& cursor) {
  if (IsCapped(cursor) && !RecordFits(cursor) && !RefillWindow(cursor)) {
    cursor.End = WalkEnd::BadRecord;
    return 1;
  }
  const std::uint8_t* record = cursor.Buffer + cursor.Position;
  if (cursor.Position + 4 <= cursor.FilledSize &&
      (ReadU32(record) == EndRecordSignature || ReadU32(record) == Zip64EndRecordSignature)) {
    cursor.End = WalkEnd::EndSignature;
    return 1;
  }
  // A record that does not fit, even after a refill, is bad (it may be longer than the window).
  if (!RecordFits(cursor) || ReadU32(record) != CentralHeaderSignature) {
    cursor.End = WalkEnd::BadRecord;
    return 1;
  }

  const std::uint8_t hostSystem = record[CentralHeader::HostSystem];
  const std::uint16_t nameLength = ReadU16(record + CentralHeader::NameLength);
  const std::uint16_t extraLength = ReadU16(record + CentralHeader::ExtraLength);
  const std::span<const std::uint8_t> storedName(record + CentralHeader::Size, nameLength);
  const std::span<const std::uint8_t> extra(record + CentralHeader::Size + nameLength, extraLength);
  cursor.Flags = ReadU16(record + CentralHeader::Flags);
  cursor.Method = ReadU16(record + CentralHeader::Method);
  cursor.DosDateTime = ReadU32(record + CentralHeader::DosDateTime);
  cursor.Crc = ReadU32(record + CentralHeader::Crc);
  cursor.PackedSize = ReadU32(record + CentralHeader::PackedSize);
  cursor.UnpackedSize = ReadU32(record + CentralHeader::UnpackedSize);
  cursor.LocalHeaderOffset = ReadU32(record + CentralHeader::LocalHeaderOffset);
  ReadZip64Values(extra, {&cursor.UnpackedSize, &cursor.PackedSize, &cursor.LocalHeaderOffset});
  cursor.LocalHeaderOffset += static_cast<std::uint64_t>(cursor.OffsetShift);
  // Only DOS-made entries carry DOS attributes in the low byte of the external attributes; those
  // made on Unix carry the file's mode in the high half.
  const std::uint32_t external = ReadU32(record + CentralHeader::ExternalAttributes);
  cursor.Attributes = hostSystem == Host::MsDos ? external & 0xFF : 0;
  cursor.UnixMode = hostSystem == Host::Unix ? external >> 16 : 0;
  cursor.ModifiedTime = ModificationTime(extra);

  const std::string name = DecodeEntryName(storedName, extra, cursor.Flags, hostSystem);
  std::memcpy(cursor.Name, name.c_str(), name.size() + 1);

  cursor.Position =
      static_cast<std::uint16_t>(cursor.Position + CentralHeader::Size + nameLength + extraLength +
                                 ReadU16(record + CentralHeader::CommentLength));
  return 0;
}

int NextZipEntry(ZipDirCursor& cursor) {
  if (!cursor.Buffer) return -2;
  const int result = DecodeDirRecord(cursor);
  if (result != 0) CloseZipDirectory(cursor);
  return result;
}

void CloseZipDirectory(ZipDirCursor& cursor) {
  if (!cursor.Buffer) return;
  delete[] cursor.Buffer;
  cursor.Buffer = nullptr;
  if (IsCapped(cursor)) platform::CloseFile(cursor.ArchiveFile);
}

namespace {

// True when the DOS image of an executable stub ends where a local file header starts, or one
// byte before it. B is the byte count of the last 512-byte page and P the page count.
bool StubIsFollowedByArchive(platform::FileHandle file, const std::uint8_t* header) {
  const std::int32_t lastPageBytes = ReadU16(header + 2);
  const std::int32_t pages = ReadU16(header + 4);
  const std::int32_t imageEnd =
      lastPageBytes == 0 ? pages * 512 : (pages - 1) * 512 + lastPageBytes;
  if (imageEnd <= 0 || !platform::SeekFile(file, imageEnd)) return false;
  std::uint8_t tail[10];
  const std::int32_t got = platform::ReadFile(file, tail, sizeof tail);
  if (got < 4) return false;
  return ReadU32(tail) == LocalHeaderSignature ||
         (got >= 5 && ReadU32(tail + 1) == LocalHeaderSignature);
}

}  // namespace

// The ZIP64 records and the longest comment an end record can have fit in this much of the
// file's tail: other tools look no further for an archive behind other data.
constexpr std::int64_t ArchiveTail =
    EndRecord::Size + 0xFFFF + Zip64Locator::Size + Zip64EndRecord::Size;

bool IsZipArchive(const std::string& path) {
  if (path.find('.') == std::string::npos || path.size() > platform::PathLimit) return false;
  std::string copy = path;
  if (!copy.empty() && copy.back() == platform::PathSeparator) copy.pop_back();
  if (platform::IsExistingDirectory(copy)) return false;

  platform::FileHandle file = platform::OpenReadOnly(copy);
  if (file == platform::NoFile) return false;
  std::uint8_t header[10];
  const std::int32_t got = platform::ReadFile(file, header, sizeof header);
  bool answer = false;
  if (got == static_cast<std::int32_t>(sizeof header) && ReadU32(header) == LocalHeaderSignature) {
    answer = true;
  } else if (got >= 6 && header[0] == 'M' && header[1] == 'Z') {
    answer = StubIsFollowedByArchive(file, header);
  }
  // An archive behind data that is no DOS image (a Windows program, a script): its directory
  // tells, found from the end of the file.
  std::int64_t fileSize = 0;
  if (!answer && got >= 0 && platform::GetFileSize(file, fileSize) && fileSize > 0) {
    answer =
        FindEndRecord(file, fileSize, std::max<std::int64_t>(0, fileSize - ArchiveTail), true) >= 0;
  }
  platform::CloseFile(file);
  return answer;
}

}  // namespace archive
