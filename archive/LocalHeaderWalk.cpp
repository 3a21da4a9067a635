#include "archive/LocalHeaderWalk.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "archive/ByteOrder.h"
#include "archive/EntryName.h"
#include "archive/names/NamePage.h"
#include "archive/packdefs.h"

namespace archive {

namespace {

// The marker that begins the first part of a split archive (and "PK00", which some tools write
// when the archive turned out to fit one part).
constexpr std::uint32_t SplitMarker = DescriptorSignature;
constexpr std::uint32_t SingleSegmentMarker = 0x30304B50;

std::uint32_t SignatureAt(ArchiveReader& archive, std::int64_t offset) {
  std::uint8_t bytes[4];
  return offset >= 0 && archive.ReadAt(bytes, 4, offset) == 4 ? ReadU32(bytes) : 0;
}

}  // namespace

bool ReadLocalHeaderRecord(ArchiveReader& archive, std::int64_t offset, LocalHeaderRecord& record) {
  std::uint8_t header[LocalHeader::Size];
  if (offset < 0 || archive.ReadAt(header, LocalHeader::Size, offset) != LocalHeader::Size ||
      ReadU32(header) != LocalHeaderSignature) {
    return false;
  }
  const std::uint16_t nameLength = ReadU16(header + LocalHeader::NameLength);
  const std::uint16_t extraLength = ReadU16(header + LocalHeader::ExtraLength);
  std::vector<std::uint8_t> nameAndExtra(nameLength + extraLength);
  const auto wanted = static_cast<std::int32_t>(nameAndExtra.size());
  if (archive.ReadAt(nameAndExtra.data(), wanted, offset + LocalHeader::Size) != wanted) {
    return false;
  }
  const std::span<const std::uint8_t> name(nameAndExtra.data(), nameLength);
  const std::span<const std::uint8_t> extra(nameAndExtra.data() + nameLength, extraLength);
  record.Offset = offset;
  record.NameLength = nameLength;
  record.Flags = ReadU16(header + LocalHeader::Flags);
  record.Method = ReadU16(header + LocalHeader::Method);
  record.DosDateTime = ReadU32(header + LocalHeader::DosDateTime);
  record.DataOffset = offset + LocalHeader::Size + nameLength + extraLength;
  record.CompressedSize = ReadU32(header + LocalHeader::CompressedSize);
  record.UnpackedSize = ReadU32(header + LocalHeader::UncompressedSize);
  ReadZip64Values(extra, {&record.UnpackedSize, &record.CompressedSize});
  std::span<const std::uint8_t> zip64;
  record.Zip64 = FindExtraBlock(extra, ExtraId::Zip64, zip64) == ExtraLookup::Found;
  record.SizesDeferred = (record.Flags & FlagDataDescriptor) && record.CompressedSize == 0;
  // Without the directory each name decides its own page, as the archive's would be decided.
  NameEncoding page = NameEncoding::Cp437;
  if (NameNeedsCodePage(name, extra, record.Flags, Host::MsDos) && !ForcedNameEncoding()) {
    NamePageVote vote;
    vote.Add(StoredNameBytes(name));
    page = vote.Decide();
  }
  record.Name = DecodeEntryName(name, extra, record.Flags, Host::MsDos, page);
  return true;
}

EntryExtent DeclaredExtent(const LocalHeaderRecord& record) {
  EntryExtent extent;
  extent.Descriptor = (record.Flags & FlagDataDescriptor) != 0;
  extent.Zip64 = record.Zip64;
  constexpr std::uint64_t Largest = std::numeric_limits<std::int64_t>::max();
  if (!record.SizesDeferred && record.CompressedSize <= Largest - record.DataOffset) {
    extent.DataSize = static_cast<std::int64_t>(record.CompressedSize);
    extent.DataEnd = record.DataOffset + extent.DataSize;
  }
  return extent;
}

std::int64_t FindFirstLocalHeader(ArchiveReader& archive, const std::function<bool()>& eachPiece) {
  const std::uint32_t first = SignatureAt(archive, 0);
  if (first == LocalHeaderSignature) return 0;
  if ((first == SplitMarker || first == SingleSegmentMarker) &&
      SignatureAt(archive, 4) == LocalHeaderSignature) {
    return 4;
  }
  // Behind other data: the first signature where a whole local header with a name stands.
  constexpr std::int32_t Piece = 64 * 1024;
  std::vector<std::uint8_t> bytes(Piece + 3);
  for (std::int64_t start = 0;; start += Piece) {
    const std::int32_t got = archive.ReadAt(bytes.data(), Piece + 3, start);
    if (got < 4) return -1;
    for (std::int32_t at = 0; at + 4 <= got; ++at) {
      if (bytes[at] != 'P' || ReadU32(bytes.data() + at) != LocalHeaderSignature) continue;
      LocalHeaderRecord record;
      if (ReadLocalHeaderRecord(archive, start + at, record) && record.NameLength > 0) {
        return start + at;
      }
    }
    if (got < Piece + 3) return -1;
    if (eachPiece && !eachPiece()) return -1;
  }
}

RecordKind RecordAt(ArchiveReader& archive, std::int64_t offset) {
  switch (SignatureAt(archive, offset)) {
    case LocalHeaderSignature:
      return RecordKind::LocalHeader;
    case CentralHeaderSignature:
    case EndRecordSignature:
    case Zip64EndRecordSignature:
    case Zip64LocatorSignature:
      return RecordKind::EndOfEntries;
    default:
      return RecordKind::Other;
  }
}

std::int64_t NextRecordOffset(ArchiveReader& archive, const EntryExtent& extent) {
  // Data that ends nowhere, or beyond what an archive can hold, leaves no record behind it.
  constexpr std::int64_t LargestDescriptor = 24;
  if (extent.DataEnd < 0 ||
      extent.DataEnd > std::numeric_limits<std::int64_t>::max() - LargestDescriptor) {
    return -1;
  }
  if (!extent.Descriptor) return extent.DataEnd;
  // The descriptor: its signature (which some writers leave out), the CRC-32, then the two
  // sizes, 4 bytes each or, behind a ZIP64 entry, 8. Where the sizes it records are the data's,
  // and a record follows, the descriptor ends there.
  std::uint8_t bytes[24]{};
  const std::int32_t got = archive.ReadAt(bytes, sizeof bytes, extent.DataEnd);
  if (got < 12) return -1;
  const bool signature = ReadU32(bytes) == DescriptorSignature;
  const std::int32_t sizesAt = signature ? 8 : 4;
  const std::int64_t narrow = extent.DataEnd + sizesAt + 8;
  const std::int64_t wide = extent.DataEnd + sizesAt + 16;
  const auto size = static_cast<std::uint64_t>(extent.DataSize);
  const bool narrowMatches = sizesAt + 4 <= got && ReadU32(bytes + sizesAt) == size;
  const bool wideMatches = sizesAt + 8 <= got && ReadU64(bytes + sizesAt) == size;
  const std::int64_t preferred[] = {extent.Zip64 ? wide : narrow, extent.Zip64 ? narrow : wide};
  for (const std::int64_t next : preferred) {
    const bool matches = next == narrow ? narrowMatches : wideMatches;
    if (matches && RecordAt(archive, next) != RecordKind::Other) return next;
  }
  for (const std::int64_t next : preferred) {
    if (RecordAt(archive, next) != RecordKind::Other) return next;
  }
  return preferred[0];
}

}  // namespace archive
