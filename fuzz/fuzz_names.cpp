// Name decoding on arbitrary bytes: the names of an archive (the input cut at '\n', the first
// byte choosing flags, host and a forced page) voted on and decoded in every page. Whatever the
// bytes, a decoded name is well-formed UTF-8 within the path limit, holds no '\' and no NUL, and
// a page reads a name either whole or not at all.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "archive/EntryName.h"
#include "archive/TextUtf8.h"
#include "archive/names/NamePage.h"
#include "archive/packdefs.h"
#include "platform/PathLimit.h"

using namespace archive;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckName(const std::string& name) {
  Check(name.size() <= platform::PathLimit);
  Check(name.find('\\') == std::string::npos);
  Check(name.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<std::span<const std::uint8_t>> names;
  for (std::size_t start = 0, at = 0; at <= rest.size(); ++at) {
    if (at == rest.size() || rest[at] == '\n') {
      names.push_back(rest.subspan(start, at - start));
      start = at + 1;
    }
  }
  const std::uint16_t flags = (control & 1) ? FlagUtf8Name : 0;
  const std::uint8_t host = (control & 2) ? Host::Unix : Host::Ntfs;
  const auto pages = CodePages();
  const std::size_t forced = (control >> 2) % (pages.size() + 1);
  ForceNameEncoding(forced < pages.size() ? std::optional(pages[forced].Encoding) : std::nullopt);

  NamePageVote vote;
  for (const auto name : names) {
    if (NameNeedsCodePage(name, {}, flags, host)) vote.Add(StoredNameBytes(name));
  }
  const NameEncoding page = vote.Decide();
  std::string text;
  std::vector<PageCharacter> characters;
  for (const auto name : names) {
    const std::string decoded = DecodeEntryName(name, {}, flags, host, page);
    CheckName(decoded);
    if (flags == 0 && host == Host::Ntfs) Check(IsWellFormedUtf8(decoded));
    for (const CodePageRow& row : pages) {
      const bool read = ReadInPage(row.Encoding, name, characters);
      Check(DecodeInPage(row.Encoding, name, text) == read);
      if (!read) continue;
      std::size_t bytes = 0;
      for (const PageCharacter& c : characters)
        bytes += c.Bytes;
      Check(bytes == name.size());
      Check(IsWellFormedUtf8(text));
      ScoreNameReading(row.Encoding, name);
    }
  }
  ForceNameEncoding(std::nullopt);
  return 0;
}
