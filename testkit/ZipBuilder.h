// Builds ZIP archives record by record, field by field, for the cases that tools do not make: odd
// names and host systems, descriptors without signature, local headers that disagree with their
// central records, broken directories; and the one-entry archives of the fuzz targets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/packdefs.h"
#include "testkit/Bytes.h"

// A DOS date and time as the headers hold them: the time in the low 16 bits (seconds halved), the
// date in the high 16 bits (years from 1980). Out-of-range fields are kept as given.
constexpr std::uint32_t DosStamp(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day) << 16 |
         static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
}

// The stamp of a built entry unless it says otherwise.
inline constexpr std::uint32_t SampleDosDateTime = DosStamp(2024, 5, 6, 14, 5, 8);

// What follows an entry's data.
enum class Descriptor { None, WithSignature, WithoutSignature };

struct ZipEntrySpec {
  std::string Name;  // as stored (bytes)
  Bytes Data;        // the entry's data as it lies in the archive
  std::uint32_t UncompressedSize = 0;
  std::uint32_t Crc = 0;
  std::uint16_t Method = archive::Method::Stored;
  std::uint16_t Flags = 0;
  std::uint32_t DosDateTime = SampleDosDateTime;
  std::uint8_t HostSystem = archive::Host::Unix;
  std::uint32_t ExternalAttributes = 0;
  Bytes Extra;  // the same in the local header and the central record
  Bytes Comment;
  Descriptor Trailer = Descriptor::None;  // with the central record's CRC-32 and sizes
  // Local header fields that differ from the central record's (sizes deferred, disagreement).
  std::optional<std::uint32_t> LocalCompressedSize;
  std::optional<std::uint32_t> LocalUncompressedSize;
  std::optional<std::uint32_t> LocalCrc;
  std::optional<std::uint16_t> LocalMethod;
  std::optional<std::uint16_t> LocalFlags;
  std::optional<std::string> LocalName;
  std::optional<Bytes> LocalExtra;  // the local header's extra field, where it differs
  // The central record's compressed size, where it is not the data's (a ZIP64 marker).
  std::optional<std::uint32_t> CentralCompressedSize;
  std::optional<std::uint32_t> CentralHeaderOffset;  // points the record elsewhere
  // Only a central record, without a local header and data of its own: with CentralHeaderOffset
  // it points at another entry's header (overlapping entries).
  bool CentralOnly = false;
  // Only the local header and data, without a central record: the directory does not list it.
  bool LocalOnly = false;
};

// A stored entry holding content.
ZipEntrySpec StoredEntry(const std::string& name, const Bytes& content);

// A ZIP64 extra block (id 1) holding the 64-bit values in the order given.
Bytes Zip64Block(std::initializer_list<std::uint64_t> values);

// A ZIP64 end record and its locator in front of the end record, whose directory fields then hold
// their ZIP64 markers. Unset values are the true ones.
struct Zip64EndSpec {
  std::optional<std::uint64_t> DirectoryOffset;
  std::optional<std::uint64_t> DirectorySize;
  std::optional<std::uint64_t> LocatorTarget;  // where the locator says the ZIP64 end record is
  std::uint32_t ThisDisk = 0;                  // the record's disk, which holds the directory
};

// The entry of that name as it lies in an existing archive (testkit/ZipReader.h): its data as
// stored there, with method, flags (less the descriptor flag), sizes and CRC-32 of its central
// record. Throws std::runtime_error when the archive holds no such entry.
ZipEntrySpec EntryFromArchive(const std::string& archivePath, const std::string& name);

// Lays out the local records (header, data, descriptor) of the entries in the order they were
// added, then their central records, then the end record.
class ZipBuilder {
 public:
  ZipBuilder& Prefix(const Bytes& bytes);  // bytes before the first local header (a stub)
  ZipBuilder& Add(const ZipEntrySpec& entry);
  ZipBuilder& Add(const std::vector<ZipEntrySpec>& entries);
  ZipBuilder& ArchiveComment(const Bytes& comment);
  // Extra central records (after the real ones) or raw bytes placed in the directory.
  ZipBuilder& DirectoryTail(const Bytes& bytes);
  ZipBuilder& Zip64End(const Zip64EndSpec& end);

  Bytes Build() const;
  // Offsets of the local headers as Build() lays them out (a central-only entry gets the offset
  // where its header would have been).
  std::vector<std::uint32_t> LocalHeaderOffsets() const;

 private:
  // The stub and every local record; offsets receives where each entry's header begins.
  Bytes LocalRecords(std::vector<std::uint32_t>& offsets) const;

  Bytes Stub;
  std::vector<ZipEntrySpec> Entries;
  Bytes Comment;
  Bytes Tail;
  std::optional<Zip64EndSpec> Zip64;
};
