// Turns the name bytes of a central directory record into a UTF-8 path with '/' separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace archive {

// Host systems (high byte of "version made by") whose names are in code page 437 unless the
// UTF-8 flag says otherwise: FAT, HPFS, NTFS, VFAT.
bool IsCodePage437Host(std::uint8_t hostSystem);

// Decodes a stored name: the name of a Unicode Path block in the extra field that belongs to it;
// otherwise the stored bytes cut at their first NUL, UTF-8 when flag bit 11 is set, code page 437
// for FAT-family hosts, else taken as stored. Both '/' and '\' become '/'; at most the path limit
// in bytes, never cutting a character in half.
std::string DecodeEntryName(std::span<const std::uint8_t> stored,
                            std::span<const std::uint8_t> extra, std::uint16_t flags,
                            std::uint8_t hostSystem);

}  // namespace archive
