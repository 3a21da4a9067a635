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
#include "archive/names/NamePage.h"
#include "archive/unzip/encryption/WinZipAes.h"
#include "platform/Directory.h"
#include "platform/FileIo.h"
#include "platform/PathLimit.h"

namespace archive {

namespace {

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
      cursor.Archive->ReadAt(cursor.Buffer + kept, cursor.BufferSize - kept, cursor.ReadPosition);
  if (got < 0) return false;
  cursor.ReadPosition += got;
  cursor.FilledSize = static_cast<std::uint16_t>(kept + got);
  cursor.Position = 0;
  return true;
}

// Where the part that a record's disk number names starts; an archive of one part has no
// numbered disks, unless it is the last part of a split archive whose other parts are missing.
std::uint64_t DiskStartOf(const ZipDirCursor& cursor, std::uint16_t disk) {
  return cursor.Disks ? static_cast<std::uint64_t>(cursor.Disks->DiskStart(disk)) : 0;
}

// The code page of the archive's names, from the records that the loaded bytes hold whole (the
// whole directory, or the first window of a capped one: enough names to tell). A forced page
// leaves nothing to decide.
NameEncoding DecideNamePage(const ZipDirCursor& cursor) {
  if (ForcedNameEncoding()) return NameEncoding::Cp437;
  NamePageVote vote;
  for (std::uint32_t position = 0;;) {
    if (position + CentralHeader::Size > cursor.FilledSize) break;
    const std::uint8_t* record = cursor.Buffer + position;
    if (ReadU32(record) != CentralHeaderSignature) break;
    const std::uint16_t nameLength = ReadU16(record + CentralHeader::NameLength);
    const std::uint16_t extraLength = ReadU16(record + CentralHeader::ExtraLength);
    const std::uint32_t length = CentralHeader::Size + nameLength + extraLength +
                                 ReadU16(record + CentralHeader::CommentLength);
    if (position + length > cursor.FilledSize) break;
    const std::span<const std::uint8_t> name(record + CentralHeader::Size, nameLength);
    const std::span<const std::uint8_t> extra(record + CentralHeader::Size + nameLength,
                                              extraLength);
    if (NameNeedsCodePage(name, extra, ReadU16(record + CentralHeader::Flags),
                          record[CentralHeader::HostSystem])) {
      vote.Add(StoredNameBytes(name));
    }
    position += length;
  }
  return vote.Decide();
}

}  // namespace

int LocateZipDirectory(const std::string& path, LocatedDirectory& located,
                       std::shared_ptr<ArchiveParts> opened) {
  located.Archive = opened ? std::move(opened) : ArchiveParts::Open(path);
  if (!located.Archive) return -1;
  ArchiveParts& archive = *located.Archive;
  const std::int64_t size = archive.Size();
  const std::int64_t endRecord = size > 0 ? FindEndRecord(archive, size, 0, false) : -1;
  if (endRecord < 0) return -1;
  if (endRecord < CentralHeader::Size) return -2;
  std::optional<DirectoryPlace> place = PlaceDirectory(archive, endRecord);
  // An archive of one file whose end record says it is a later disk: the last part of a split
  // archive without the others. Its directory is placed again with that known.
  if (place && place->ThisDisk > 0 && !archive.IsSplit()) {
    archive.NoteLastDisk(place->ThisDisk);
    place = PlaceDirectory(archive, endRecord);
  }
  // The directory reaches up to and including the signature of the end record (or of the ZIP64
  // end record in front of it), so a walk always meets that signature at the tail of what it
  // loaded. An offset beyond the end record leaves no room for a directory at all.
  if (!place || place->Start > place->End) return -1;
  located.Place = *place;
  return 0;
}

int OpenZipDirectory(const LocatedDirectory& located, ZipDirCursor& cursor) {
  cursor.Buffer = nullptr;
  cursor.End = WalkEnd::Walking;
  const DirectoryPlace& place = located.Place;
  const std::int64_t directorySize = place.End - place.Start + 4;
  const std::uint16_t bufferSize =
      directorySize >= DirectoryCap ? DirectoryCap : static_cast<std::uint16_t>(directorySize);

  // The spare byte behind the directory keeps a whole-buffer read from needing a special case.
  cursor.Buffer = new (std::nothrow) std::uint8_t[bufferSize + 1];
  const std::int32_t got =
      cursor.Buffer ? located.Archive->ReadAt(cursor.Buffer, bufferSize, place.Start) : -1;
  if (got < 0) {
    delete[] cursor.Buffer;
    cursor.Buffer = nullptr;
    return -1;
  }
  cursor.DirectoryOffset = static_cast<std::uint64_t>(place.Start);
  cursor.OffsetShift = place.Shift;
  cursor.Disks = located.Archive->IsSplit() ? located.Archive : nullptr;
  cursor.BufferSize = bufferSize;
  cursor.FilledSize = static_cast<std::uint16_t>(got);
  cursor.Position = 0;
  // Only a capped walk reads on; a whole directory needs the archive no more.
  cursor.Archive = IsCapped(cursor) ? located.Archive : nullptr;
  cursor.ReadPosition = place.Start + got;
  cursor.NamePage = DecideNamePage(cursor);

  const int result = DecodeDirRecord(cursor);
  if (result != 0) CloseZipDirectory(cursor);
  return result;
}

int OpenZipDirectory(const std::string& path, ZipDirCursor& cursor) {
  cursor.Buffer = nullptr;
  cursor.End = WalkEnd::Walking;
  LocatedDirectory located;
  const int result = LocateZipDirectory(path, located);
  return result == 0 ? OpenZipDirectory(located, cursor) : result;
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
  std::uint64_t offset = ReadU32(record + CentralHeader::LocalHeaderOffset);
  ReadZip64Values(extra, {&cursor.UnpackedSize, &cursor.PackedSize, &offset});
  cursor.RecordedHeaderOffset =
      DiskStartOf(cursor, ReadU16(record + CentralHeader::DiskNumberStart)) + offset;
  // Moved by the shift, where that lands within what a 64-bit offset holds.
  const std::uint64_t shifted =
      cursor.RecordedHeaderOffset + static_cast<std::uint64_t>(cursor.OffsetShift);
  const bool wraps = cursor.OffsetShift < 0 ? shifted > cursor.RecordedHeaderOffset
                                            : shifted < cursor.RecordedHeaderOffset;
  cursor.LocalHeaderOffset = wraps ? cursor.RecordedHeaderOffset : shifted;
  // Only DOS-made entries carry DOS attributes in the low byte of the external attributes; those
  // made on Unix carry the file's mode in the high half.
  const std::uint32_t external = ReadU32(record + CentralHeader::ExternalAttributes);
  cursor.Attributes = hostSystem == Host::MsDos ? external & 0xFF : 0;
  cursor.UnixMode = hostSystem == Host::Unix ? external >> 16 : 0;
  cursor.ModifiedTime = ModificationTime(extra);
  AesExtraField aes{};
  const bool hasAes = ReadAesExtraField(extra, aes) == AesExtraResult::Found;
  cursor.AesKeyBits = hasAes ? static_cast<std::uint16_t>(AesKeySize(aes.Strength) * 8) : 0;
  cursor.AesMethod = hasAes ? aes.Method : 0;

  const std::string name =
      DecodeEntryName(storedName, extra, cursor.Flags, hostSystem, cursor.NamePage);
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
  cursor.Archive = nullptr;
  cursor.Disks = nullptr;
}

namespace {

// True when the DOS image of an executable stub ends where a local file header starts, or one
// byte before it. B is the byte count of the last 512-byte page and P the page count.
bool StubIsFollowedByArchive(ArchiveReader& archive, const std::uint8_t* header) {
  const std::int32_t lastPageBytes = ReadU16(header + 2);
  const std::int32_t pages = ReadU16(header + 4);
  const std::int32_t imageEnd =
      lastPageBytes == 0 ? pages * 512 : (pages - 1) * 512 + lastPageBytes;
  if (imageEnd <= 0) return false;
  std::uint8_t tail[10];
  const std::int32_t got = archive.ReadAt(tail, sizeof tail, imageEnd);
  if (got < 4) return false;
  return ReadU32(tail) == LocalHeaderSignature ||
         (got >= 5 && ReadU32(tail + 1) == LocalHeaderSignature);
}

// The first part of a split archive begins with a marker of its own, then the first local
// header: 50 4B 07 08 (or 50 4B 30 30, "PK00", for an archive that turned out to need one part).
bool StartsWithSplitMarker(const std::uint8_t* header) {
  constexpr std::uint32_t SingleSegmentMarker = 0x30304B50;
  const std::uint32_t marker = ReadU32(header);
  return (marker == DescriptorSignature || marker == SingleSegmentMarker) &&
         ReadU32(header + 4) == LocalHeaderSignature;
}

}  // namespace

// The ZIP64 records and the longest comment an end record can have fit in this much of the
// file's tail: other tools look no further for an archive behind other data.
constexpr std::int64_t ArchiveTail =
    EndRecord::Size + 0xFFFF + Zip64Locator::Size + Zip64EndRecord::Size;

bool IsZipArchive(const std::string& path, std::shared_ptr<ArchiveParts>* opened) {
  if (path.find('.') == std::string::npos || path.size() > platform::PathLimit) return false;
  std::string copy = path;
  if (!copy.empty() && copy.back() == platform::PathSeparator) copy.pop_back();
  if (platform::IsExistingDirectory(copy)) return false;

  const std::shared_ptr<ArchiveParts> archive = ArchiveParts::Open(copy);
  if (!archive) return false;
  std::uint8_t header[10];
  const std::int32_t got = archive->ReadAt(header, sizeof header, 0);
  bool answer = false;
  if (got == static_cast<std::int32_t>(sizeof header) &&
      (ReadU32(header) == LocalHeaderSignature || StartsWithSplitMarker(header))) {
    answer = true;
  } else if (got >= 6 && header[0] == 'M' && header[1] == 'Z') {
    answer = StubIsFollowedByArchive(*archive, header);
  }
  // An archive behind data that is no DOS image (a Windows program, a script): its directory
  // tells, found from the end of the file.
  const std::int64_t size = archive->Size();
  if (!answer && got >= 0 && size > 0) {
    answer =
        FindEndRecord(*archive, size, std::max<std::int64_t>(0, size - ArchiveTail), true) >= 0;
  }
  if (answer && opened) *opened = archive;
  return answer;
}

}  // namespace archive
