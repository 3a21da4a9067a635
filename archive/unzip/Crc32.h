// CRC-32 of the ZIP format: the reflected polynomial 0xEDB88320.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace archive {

// Builds the byte-wise table; entry b is the register after shifting the byte b through it.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t r = b;
    for (int bit = 0; bit < 8; ++bit)
      r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0u);
    table[b] = r;
  }
  return table;
}

// The standard CRC-32 table, indexed by one byte.
inline constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();

// Runs n bytes through the CRC register crc and returns the new register. The caller applies
// the start value 0xFFFFFFFF and the final complement.
std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t n);

// The same, one table step per byte: the reference the fast paths are checked against.
std::uint32_t Crc32UpdateBytewise(std::uint32_t crc, const std::uint8_t* data, std::size_t n);

}  // namespace archive
