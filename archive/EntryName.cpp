#include "archive/EntryName.h"

#include <cstring>

#include "archive/Cp437.h"
#include "archive/TextUtf8.h"
#include "archive/packdefs.h"

namespace archive {

bool IsCodePage437Host(std::uint8_t hostSystem) {
  return hostSystem == Host::MsDos || hostSystem == Host::Hpfs || hostSystem == Host::Ntfs ||
         hostSystem == Host::Vfat;
}

std::string DecodeEntryName(const std::uint8_t* bytes, std::size_t length, std::uint16_t flags,
                            std::uint8_t hostSystem) {
  if (const void* nul = std::memchr(bytes, 0, length)) {
    length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes);
  }
  std::string name;
  if ((flags & FlagUtf8Name) == 0 && IsCodePage437Host(hostSystem)) {
    name.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint8_t b = bytes[i];
      AppendUtf8(name, b < 0x80 ? static_cast<char16_t>(b) : Cp437Upper[b - 0x80]);
    }
  } else {
    name.assign(reinterpret_cast<const char*>(bytes), length);
  }
  for (char& c : name) {
    if (c == '\\') c = platform::PathSeparator;
  }
  name.resize(Utf8PrefixBytes(name, platform::PathLimit));
  return name;
}

}  // namespace archive
