// The character sets that entry names come in, one row each: code page 437 of DOS, UTF-8, the
// other DOS and Windows pages of Europe, and the double-byte pages of Japan, China, Korea and
// Taiwan. A name is read in a page as a run of characters (one byte or, in a double-byte page, a
// lead byte and a trail byte each); code page 437 is the engine's own table, the others come from
// the C library's iconv (glibc's gconv modules), with one converter per thread and page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

// One member per row of CodePages(), in its order. Cp437 is the value a zeroed record holds.
enum class NameEncoding : std::uint8_t {
  Cp437,
  Utf8,
  Cp932,
  Cp949,
  Cp936,
  Cp950,
  Cp1252,
  Cp850,
  Cp852,
  Cp866,
  Cp737,
  Cp1250,
  Cp1251,
};

struct CodePageRow {
  NameEncoding Encoding;
  std::string_view Name;     // as the command line and the README spell it
  std::string_view Aliases;  // other names it is known by, separated by blanks
  const char* IconvName;     // glibc's name of it; null for the two read by the engine itself
  bool DoubleByte;           // lead bytes start characters of two bytes
  bool Detected;             // a candidate when the page of an archive is decided
  // How common a double-byte character of a detected double-byte page is, by its bytes: 4 for
  // the common characters of the page's language (the first level of its ideographs, its
  // syllables or kana), 1 for the rarer ones, 0 for the extensions, symbols and rows of other
  // scripts: points of the score of a reading (NamePage.h), where a letter of a single-byte
  // page in a word counts 2. Null for the other pages.
  int (*PairWeight)(std::uint8_t lead, std::uint8_t trail);
};

// Every row, CodePages()[i].Encoding being NameEncoding(i).
std::span<const CodePageRow> CodePages();

const CodePageRow& CodePageOf(NameEncoding encoding);

// The page of that name or alias, in any letter case and with or without '-' and '_'
// ("cp932", "Shift_JIS", "windows-1252", "IBM866").
std::optional<NameEncoding> NameEncodingNamed(std::string_view name);

// The row names separated by ", ", for messages.
std::string NameEncodingList();

// One character of a name as a page reads it.
struct PageCharacter {
  char32_t CodePoint;
  std::uint8_t Bytes;   // 1, or 2 for a double-byte character
  std::uint8_t Weight;  // PairWeight of a double-byte character, else 0
};

// The characters of the bytes in the page; false where some bytes are none of its characters:
// an unmapped byte or pair, a lead byte at the end, a control, private-use or replacement
// character, or, in UTF-8, an ill-formed sequence. Bytes below 0x80 standing alone are ASCII in
// every page.
bool ReadInPage(NameEncoding encoding, std::span<const std::uint8_t> bytes,
                std::vector<PageCharacter>& characters);

// The bytes in the page as UTF-8 text; false, with text unspecified, where ReadInPage fails.
bool DecodeInPage(NameEncoding encoding, std::span<const std::uint8_t> bytes, std::string& text);

}  // namespace archive
