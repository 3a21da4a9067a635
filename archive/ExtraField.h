// The extra field of a local or central header: a sequence of blocks, each a 16-bit id, a 16-bit
// size and that many bytes. This unit finds a block and reads the ones the engine uses: ZIP64
// sizes and offsets, exact modification times and the UTF-8 name of an entry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace archive {

// Block ids of the application note and of the tools that defined them.
namespace ExtraId {
inline constexpr std::uint16_t Zip64 = 0x0001;              // 64-bit sizes and offset
inline constexpr std::uint16_t Ntfs = 0x000A;               // NTFS times, 100 ns since 1601
inline constexpr std::uint16_t ExtendedTimestamp = 0x5455;  // "UT": Unix seconds, UTC
inline constexpr std::uint16_t UnicodePath = 0x7075;        // "up": the UTF-8 name
inline constexpr std::uint16_t WinZipAes = 0x9901;          // "AE": AES strength, real method
}  // namespace ExtraId

enum class ExtraLookup {
  Found,      // the block is there, whole
  Absent,     // no block of that id
  Malformed,  // a block before it, or it, runs past the end of the field
};

// Finds the first block with the id; block receives its data (without the 4-byte block header).
ExtraLookup FindExtraBlock(std::span<const std::uint8_t> extra, std::uint16_t id,
                           std::span<const std::uint8_t>& block);

// The value the 32-bit fields hold when the ZIP64 block has the real one.
inline constexpr std::uint32_t Zip64Marker = 0xFFFFFFFF;

// Replaces each of the given values that holds Zip64Marker by the next 64-bit value of the ZIP64
// block, in the order given (for a central header: uncompressed size, compressed size, local
// header offset; for a local header: the two sizes). A value the block does not reach keeps its
// marker.
void ReadZip64Values(std::span<const std::uint8_t> extra,
                     std::initializer_list<std::uint64_t*> values);

// A moment as Unix time: seconds since 1970-01-01 UTC and the nanoseconds within the second.
struct ExactTime {
  std::int64_t Seconds;
  std::uint32_t Nanoseconds;
  bool operator==(const ExactTime&) const = default;
};

// The modification time the extra field gives: the NTFS block's (to 100 ns) before the extended
// timestamp's (to the second); none when neither holds one.
std::optional<ExactTime> ModificationTime(std::span<const std::uint8_t> extra);

// The name of the Unicode Path block, when the block is of version 1 and the CRC-32 it records is
// that of the name as stored (storedName): otherwise the block belongs to an older name and is
// not used.
std::optional<std::string> UnicodePathName(std::span<const std::uint8_t> extra,
                                           std::span<const std::uint8_t> storedName);

}  // namespace archive
