// Turns the name bytes of a central directory record into a UTF-8 path with '/' separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "archive/names/CodePages.h"

namespace archive {

// Host systems (high byte of "version made by") whose names are in a code page of DOS or Windows
// unless the UTF-8 flag says otherwise: FAT, HPFS, NTFS, VFAT.
bool IsCodePage437Host(std::uint8_t hostSystem);

// The stored bytes up to their first NUL, which ends a name.
std::span<const std::uint8_t> StoredNameBytes(std::span<const std::uint8_t> stored);

// True when the name is read in its archive's code page (see DecodeEntryName), and that page
// changes its reading: a name from a FAT-family host, without the UTF-8 flag or a Unicode Path
// block that belongs to it, whose bytes (up to the NUL) hold some byte of 0x80 or more and are no
// well-formed UTF-8. These are the names that decide the page of their archive.
bool NameNeedsCodePage(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> extra,
                       std::uint16_t flags, std::uint8_t hostSystem);

// Decodes a stored name: the name of a Unicode Path block in the extra field that belongs to it;
// otherwise the stored bytes cut at their first NUL, as UTF-8 when flag bit 11 is set; else, when
// a page is forced (ForcedNameEncoding), in that page, whatever the host; else as UTF-8 when they
// are well-formed UTF-8 (the writers that leave the flag out); else in page, the code page of the
// archive, for FAT-family hosts; else taken as stored. A name that its page cannot read (a byte
// the page lacks, a lead byte without its trail) is read in code page 437, which reads every
// byte and keeps distinct names distinct. Decoding comes first: then both '/' and '\' become
// '/', so a trail byte 0x5C of a double-byte character is no separator while a lone one is. At
// most the path limit in bytes, never cutting a character in half.
std::string DecodeEntryName(std::span<const std::uint8_t> stored,
                            std::span<const std::uint8_t> extra, std::uint16_t flags,
                            std::uint8_t hostSystem, NameEncoding page = NameEncoding::Cp437);

}  // namespace archive
