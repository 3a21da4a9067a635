#include "archive/ZipRead.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "archive/ByteOrder.h"
#include "archive/EntryName.h"
#include "platform/Directory.h"
#include "platform/FileIo.h"
#include "platform/PathLimit.h"

namespace archive {

namespace {

// Offsets and sizes are signed 32-bit values throughout the engine; larger archives are refused.
constexpr std::int64_t LargestArchive = 0x7FFFFFFF;

bool IsCapped(const ZipDirCursor& cursor) {
  return cursor.BufferSize == DirectoryCap;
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

// Scans the file backwards in overlapping windows for the end record's signature. Returns its
// offset, or -1 when the file has none or cannot be read.
std::int64_t FindEndRecord(platform::FileHandle file, std::int64_t fileSize) {
  const std::int32_t windowLength =
      fileSize <= EndSearchWindow ? static_cast<std::int32_t>(fileSize) : EndSearchWindow;
  std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[windowLength + 1]);
  if (!window) return -1;
  std::int64_t windowStart = fileSize - windowLength;
  for (;;) {
    if (!platform::SeekFile(file, windowStart) ||
        platform::ReadFile(file, window.get(), windowLength) != windowLength) {
      return -1;
    }
    // A candidate leaves room for the 22 bytes of a whole end record inside the window; the
    // hit nearest the end of the file wins.
    for (std::int32_t offset = windowLength - EndRecord::Size; offset >= 0; --offset) {
      if (ReadU32(window.get() + offset) == EndRecordSignature) return windowStart + offset;
    }
    if (windowStart == 0) return -1;
    // Consecutive windows overlap by the size of an end record.
    windowStart -= windowLength - EndRecord::Size;
    if (windowStart < 0) windowStart = 0;
  }
}

std::uint32_t ReadEndRecordDirectoryOffset(platform::FileHandle file, std::int64_t endRecord,
                                           bool& ok) {
  std::uint8_t record[EndRecord::Size];
  ok = platform::SeekFile(file, endRecord) &&
       platform::ReadFile(file, record, EndRecord::Size) == EndRecord::Size;
  return ok ? ReadU32(record + EndRecord::DirectoryOffset) : 0;
}

}  // namespace

int OpenZipDirectory(const std::string& path, ZipDirCursor& cursor) {
  cursor.Buffer = nullptr;
  cursor.End = WalkEnd::Walking;
  platform::FileHandle file = platform::OpenReadOnly(path);
  if (file == platform::NoFile) return -1;

  std::int64_t fileSize = 0;
  if (!platform::GetFileSize(file, fileSize) || fileSize == 0 || fileSize > LargestArchive) {
    platform::CloseFile(file);
    return -1;
  }
  const std::int64_t endRecord = FindEndRecord(file, fileSize);
  bool ok = endRecord >= 0;
  const std::uint32_t directoryOffset = ok ? ReadEndRecordDirectoryOffset(file, endRecord, ok) : 0;
  if (!ok) {
    platform::CloseFile(file);
    return -1;
  }
  if (endRecord < CentralHeader::Size) {
    platform::CloseFile(file);
    return -2;
  }
  // The directory reaches up to and including the end record's signature, so a walk always meets
  // that signature at the tail of what it loaded. An offset beyond the end record leaves no room
  // for a directory at all.
  if (directoryOffset > endRecord) {
    platform::CloseFile(file);
    return -1;
  }
  const std::int64_t directorySize = endRecord - directoryOffset + 4;
  const std::uint16_t bufferSize =
      directorySize >= DirectoryCap ? DirectoryCap : static_cast<std::uint16_t>(directorySize);

  // The spare byte behind the directory keeps a whole-buffer read from needing a special case.
  cursor.Buffer = new (std::nothrow) std::uint8_t[bufferSize + 1];
  const std::int32_t got = cursor.Buffer && platform::SeekFile(file, directoryOffset)
                               ? platform::ReadFile(file, cursor.Buffer, bufferSize)
                               : -1;
  if (got < 0) {
    delete[] cursor.Buffer;
    cursor.Buffer = nullptr;
    platform::CloseFile(file);
    return -1;
  }
  cursor.DirectoryOffset = directoryOffset;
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
  if (cursor.Position + 4 <= cursor.FilledSize && ReadU32(record) == EndRecordSignature) {
    cursor.End = WalkEnd::EndSignature;
    return 1;
  }
  // A record that does not fit, even after a refill, is bad (it may be longer than the window).
  if (!RecordFits(cursor) || ReadU32(record) != CentralHeaderSignature) {
    cursor.End = WalkEnd::BadRecord;
    return 1;
  }

  const std::uint8_t hostSystem = record[CentralHeader::HostSystem];
  cursor.Flags = ReadU16(record + CentralHeader::Flags);
  cursor.Method = ReadU16(record + CentralHeader::Method);
  cursor.DosDateTime = ReadU32(record + CentralHeader::DosDateTime);
  cursor.Crc = ReadU32(record + CentralHeader::Crc);
  cursor.PackedSize = ReadU32(record + CentralHeader::PackedSize);
  cursor.UnpackedSize = ReadU32(record + CentralHeader::UnpackedSize);
  cursor.LocalHeaderOffset = ReadU32(record + CentralHeader::LocalHeaderOffset);
  // Only DOS-made entries carry DOS attributes in the low byte of the external attributes.
  cursor.Attributes = hostSystem == Host::MsDos ? record[CentralHeader::ExternalAttributes] : 0;

  const std::uint16_t nameLength = ReadU16(record + CentralHeader::NameLength);
  const std::string name =
      DecodeEntryName(record + CentralHeader::Size, nameLength, cursor.Flags, hostSystem);
  std::memcpy(cursor.Name, name.c_str(), name.size() + 1);

  cursor.Position = static_cast<std::uint16_t>(cursor.Position + CentralHeader::Size + nameLength +
                                               ReadU16(record + CentralHeader::ExtraLength) +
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
  platform::CloseFile(file);
  return answer;
}

}  // namespace archive
