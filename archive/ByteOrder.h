// Little-endian fields of archive records, read from byte buffers of any alignment.
#pragma once

#include <cstdint>

namespace archive {

inline std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t ReadU64(const std::uint8_t* p) {
  return ReadU32(p) | std::uint64_t{ReadU32(p + 4)} << 32;
}

}  // namespace archive
