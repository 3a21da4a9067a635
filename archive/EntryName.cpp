#include "archive/EntryName.h"

#include <cstring>

#include "archive/Cp437.h"
#include "archive/ExtraField.h"
#include "archive/TextUtf8.h"
#include "archive/packdefs.h"

namespace archive {

bool IsCodePage437Host(std::uint8_t hostSystem) {
  return hostSystem == Host::MsDos || hostSystem == Host::Hpfs || hostSystem == Host::Ntfs ||
         hostSystem == Host::Vfat;
}

namespace {

// The stored bytes up to their first NUL, as text.
std::string StoredText(std::span<const std::uint8_t> stored, std::uint16_t flags,
                       std::uint8_t hostSystem) {
  std::size_t length = stored.size();
  if (const void* nul = length > 0 ? std::memchr(stored.data(), 0, length) : nullptr) {
    length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - stored.data());
  }
  std::string name;
  if ((flags & FlagUtf8Name) == 0 && IsCodePage437Host(hostSystem)) {
    name.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint8_t b = stored[i];
      AppendUtf8(name, b < 0x80 ? static_cast<char16_t>(b) : Cp437Upper[b - 0x80]);
    }
  } else {
    name.assign(reinterpret_cast<const char*>(stored.data()), length);
  }
  return name;
}

}  // namespace

std::string DecodeEntryName(std::span<const std::uint8_t> stored,
                            std::span<const std::uint8_t> extra, std::uint16_t flags,
                            std::uint8_t hostSystem) {
  std::string name;
  if (std::optional<std::string> unicode = UnicodePathName(extra, stored)) {
    name = std::move(*unicode);
    name.resize(std::strlen(name.c_str()));  // a NUL ends it as it ends a stored name
  } else {
    name = StoredText(stored, flags, hostSystem);
  }
  for (char& c : name) {
    if (c == '\\') c = platform::PathSeparator;
  }
  name.resize(Utf8PrefixBytes(name, platform::PathLimit));
  return name;
}

}  // namespace archive
