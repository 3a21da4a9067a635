#include "archive/ExtraField.h"

#include "archive/ByteOrder.h"
#include "archive/packdefs.h"
#include "archive/unzip/Crc32.h"

namespace archive {

namespace {

// NTFS times count 100-ns intervals from 1601-01-01; Unix time starts 11644473600 s later.
constexpr std::uint64_t NtfsTicksPerSecond = 10000000;
constexpr std::uint64_t NtfsTicksTo1970 = 11644473600ull * NtfsTicksPerSecond;

// The modification time of an NTFS block: 4 reserved bytes, then attributes of a 16-bit tag and
// a 16-bit size; tag 1 holds the modification, access and creation times, 8 bytes each.
std::optional<ExactTime> NtfsModificationTime(std::span<const std::uint8_t> block) {
  constexpr std::uint16_t TimesTag = 1;
  constexpr std::size_t TimesSize = 24;
  std::size_t position = 4;
  while (position + 4 <= block.size()) {
    const std::uint16_t tag = ReadU16(block.data() + position);
    const std::size_t size = ReadU16(block.data() + position + 2);
    position += 4;
    if (size > block.size() - position) return std::nullopt;
    if (tag == TimesTag && size >= TimesSize) {
      const std::uint64_t ticks = ReadU64(block.data() + position);
      // Zero means "not set"; times before 1970 are not worth the trouble of negative values.
      if (ticks <= NtfsTicksTo1970) return std::nullopt;
      const std::uint64_t since1970 = ticks - NtfsTicksTo1970;
      return ExactTime{static_cast<std::int64_t>(since1970 / NtfsTicksPerSecond),
                       static_cast<std::uint32_t>(since1970 % NtfsTicksPerSecond * 100)};
    }
    position += size;
  }
  return std::nullopt;
}

// The modification time of an extended timestamp block: a flags byte, then the modification time
// as signed 32-bit Unix seconds when flag bit 0 is set.
std::optional<ExactTime> UnixModificationTime(std::span<const std::uint8_t> block) {
  if (block.size() < 5 || (block[0] & 1) == 0) return std::nullopt;
  const auto seconds = static_cast<std::int32_t>(ReadU32(block.data() + 1));
  return ExactTime{seconds, 0};
}

}  // namespace

ExtraLookup FindExtraBlock(std::span<const std::uint8_t> extra, std::uint16_t id,
                           std::span<const std::uint8_t>& block) {
  std::size_t position = 0;
  while (extra.size() - position >= ExtraBlock::HeaderSize) {
    const std::uint8_t* header = extra.data() + position;
    const std::size_t size = ReadU16(header + ExtraBlock::DataSize);
    const std::size_t room = extra.size() - position - ExtraBlock::HeaderSize;
    if (size > room) return ExtraLookup::Malformed;
    if (ReadU16(header + ExtraBlock::Id) == id) {
      block = {header + ExtraBlock::HeaderSize, size};
      return ExtraLookup::Found;
    }
    position += ExtraBlock::HeaderSize + size;
  }
  return ExtraLookup::Absent;
}

void ReadZip64Values(std::span<const std::uint8_t> extra,
                     std::initializer_list<std::uint64_t*> values) {
  std::span<const std::uint8_t> block;
  if (FindExtraBlock(extra, ExtraId::Zip64, block) != ExtraLookup::Found) return;
  std::size_t position = 0;
  for (std::uint64_t* value : values) {
    if (*value != Zip64Marker) continue;
    if (block.size() - position < 8) return;
    *value = ReadU64(block.data() + position);
    position += 8;
  }
}

std::optional<ExactTime> ModificationTime(std::span<const std::uint8_t> extra) {
  std::span<const std::uint8_t> block;
  if (FindExtraBlock(extra, ExtraId::Ntfs, block) == ExtraLookup::Found) {
    if (const auto time = NtfsModificationTime(block)) return time;
  }
  if (FindExtraBlock(extra, ExtraId::ExtendedTimestamp, block) == ExtraLookup::Found) {
    return UnixModificationTime(block);
  }
  return std::nullopt;
}

std::optional<std::string> UnicodePathName(std::span<const std::uint8_t> extra,
                                           std::span<const std::uint8_t> storedName) {
  constexpr std::uint8_t Version = 1;
  constexpr std::size_t NameStart = 5;  // version, CRC-32 of the stored name
  std::span<const std::uint8_t> block;
  if (FindExtraBlock(extra, ExtraId::UnicodePath, block) != ExtraLookup::Found ||
      block.size() < NameStart || block[0] != Version) {
    return std::nullopt;
  }
  const std::uint32_t storedCrc = ~Crc32Update(0xFFFFFFFF, storedName.data(), storedName.size());
  if (ReadU32(block.data() + 1) != storedCrc) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(block.data() + NameStart),
                     block.size() - NameStart);
}

}  // namespace archive
