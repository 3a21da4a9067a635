#include "archive/EntryName.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "archive/ExtraField.h"
#include "archive/TextUtf8.h"
#include "archive/names/NamePage.h"
#include "archive/packdefs.h"

namespace archive {

bool IsCodePage437Host(std::uint8_t hostSystem) {
  return hostSystem == Host::MsDos || hostSystem == Host::Hpfs || hostSystem == Host::Ntfs ||
         hostSystem == Host::Vfat;
}

std::span<const std::uint8_t> StoredNameBytes(std::span<const std::uint8_t> stored) {
  const auto nul = std::find(stored.begin(), stored.end(), std::uint8_t{0});
  return stored.first(static_cast<std::size_t>(nul - stored.begin()));
}

namespace {

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool AllAscii(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
}

// The bytes in the page, or in code page 437 where the page cannot read them.
std::string InPage(NameEncoding page, std::span<const std::uint8_t> bytes) {
  std::string name;
  if (!DecodeInPage(page, bytes, name)) DecodeInPage(NameEncoding::Cp437, bytes, name);
  return name;
}

std::string StoredText(std::span<const std::uint8_t> stored, std::uint16_t flags,
                       std::uint8_t hostSystem, NameEncoding page) {
  const std::span<const std::uint8_t> bytes = StoredNameBytes(stored);
  if ((flags & FlagUtf8Name) != 0 || AllAscii(bytes)) return std::string(AsText(bytes));
  if (const std::optional<NameEncoding> forced = ForcedNameEncoding())
    return InPage(*forced, bytes);
  if (IsWellFormedUtf8(AsText(bytes)) || !IsCodePage437Host(hostSystem))
    return std::string(AsText(bytes));
  return InPage(page, bytes);
}

}  // namespace

bool NameNeedsCodePage(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> extra,
                       std::uint16_t flags, std::uint8_t hostSystem) {
  if ((flags & FlagUtf8Name) != 0 || !IsCodePage437Host(hostSystem)) return false;
  const std::span<const std::uint8_t> bytes = StoredNameBytes(stored);
  return !AllAscii(bytes) && !IsWellFormedUtf8(AsText(bytes)) && !UnicodePathName(extra, stored);
}

std::string DecodeEntryName(std::span<const std::uint8_t> stored,
                            std::span<const std::uint8_t> extra, std::uint16_t flags,
                            std::uint8_t hostSystem, NameEncoding page) {
  std::string name;
  if (std::optional<std::string> unicode = UnicodePathName(extra, stored)) {
    name = std::move(*unicode);
    name.resize(std::strlen(name.c_str()));  // a NUL ends it as it ends a stored name
  } else {
    name = StoredText(stored, flags, hostSystem, page);
  }
  for (char& c : name) {
    if (c == '\\') c = platform::PathSeparator;
  }
  name.resize(Utf8PrefixBytes(name, platform::PathLimit));
  return name;
}

}  // namespace archive
