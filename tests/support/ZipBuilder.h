// Builds small ZIP archives field by field, for the cases that tools do not make: odd names,
// host systems, descriptors without signature, headers that disagree, broken directories.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

// 2024-05-06 14:05:08 in DOS form.
inline constexpr std::uint32_t SampleDosDateTime =
    (static_cast<std::uint32_t>(((2024 - 1980) << 9) | (5 << 5) | 6) << 16) |
    ((14 << 11) | (5 << 5) | (8 / 2));

enum class Descriptor { None, WithSignature, WithoutSignature };

struct ZipEntrySpec {
  std::string Name;  // as stored (bytes)
  Bytes Data;        // the entry's data as it lies in the archive
  std::uint32_t UncompressedSize = 0;
  std::uint32_t Crc = 0;
  std::uint16_t Method = 0;
  std::uint16_t Flags = 0;
  std::uint32_t DosDateTime = SampleDosDateTime;
  std::uint8_t HostSystem = 3;  // Unix
  std::uint32_t ExternalAttributes = 0;
  Bytes Extra;
  Bytes Comment;
  Descriptor Trailer = Descriptor::None;
  // Local header fields that differ from the central record's (sizes deferred, disagreement).
  std::optional<std::uint32_t> LocalCompressedSize;
  std::optional<std::uint32_t> LocalUncompressedSize;
  std::optional<std::uint32_t> LocalCrc;
  std::optional<std::uint16_t> LocalMethod;
  std::optional<std::uint16_t> LocalFlags;
  std::optional<std::string> LocalName;
  std::optional<std::uint32_t> CentralHeaderOffset;  // points the record elsewhere
  // Only a central record, without a local header and data of its own: with CentralHeaderOffset
  // it points at another entry's header (overlapping entries).
  bool CentralOnly = false;
};

// A stored entry holding content.
ZipEntrySpec StoredEntry(const std::string& name, const Bytes& content);

// The entry of that name as it lies in an existing archive: its data as stored there, with
// method, flags (less the descriptor flag), sizes and CRC-32 of its central record. Empty Name
// when the archive holds no such entry.
ZipEntrySpec EntryFromArchive(const std::string& archivePath, const std::string& name);

class ZipBuilder {
 public:
  ZipBuilder& Prefix(const Bytes& bytes);  // bytes before the first local header (a stub)
  ZipBuilder& Add(const ZipEntrySpec& entry);
  ZipBuilder& ArchiveComment(const Bytes& comment);
  // Extra central records (after the real ones) or raw bytes placed in the directory.
  ZipBuilder& DirectoryTail(const Bytes& bytes);

  Bytes Build() const;
  // Offsets of the local headers as Build() lays them out (a central-only entry gets the offset
  // where its header would have been).
  std::vector<std::uint32_t> LocalHeaderOffsets() const;

 private:
  Bytes Stub;
  std::vector<ZipEntrySpec> Entries;
  Bytes Comment;
  Bytes Tail;
};

void PutU16(Bytes& out, std::uint16_t value);
void PutU32(Bytes& out, std::uint32_t value);
