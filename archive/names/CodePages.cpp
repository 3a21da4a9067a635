#include "archive/names/CodePages.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstddef>

#include "archive/Cp437.h"
#include "archive/TextUtf8.h"

namespace archive {

namespace {

// Shift_JIS as Windows writes it: hiragana (lead 0x82) and katakana (0x83, with the long vowel
// mark 0x815B and the repeat mark 0x8158 that go with them) and the first level of kanji (0x889F
// to 0x9872) are common; the second level (to 0xEAA4) is rarer; symbols, full-width Latin, Greek,
// Cyrillic and the NEC and IBM extensions count for nothing.
int Cp932Weight(std::uint8_t lead, std::uint8_t trail) {
  if (lead == 0x81) return trail == 0x5B || trail == 0x58 ? 4 : 0;
  if (lead == 0x82) return trail >= 0x9F && trail <= 0xF1 ? 4 : 0;
  if (lead == 0x83) return trail >= 0x40 && trail <= 0x96 ? 4 : 0;
  if ((lead == 0x88 && trail >= 0x9F) || (lead > 0x88 && lead < 0x98) ||
      (lead == 0x98 && trail <= 0x72)) {
    return 4;
  }
  if ((lead == 0x98 && trail >= 0x9F) || (lead > 0x98 && lead <= 0x9F) ||
      (lead >= 0xE0 && lead <= 0xEA)) {
    return 1;
  }
  return 0;
}

// GBK: the first level of GB 2312's hanzi (rows 0xB0 to 0xD7) are the common ones, the second
// (0xD8 to 0xF7) rarer; GBK's extensions and the symbol rows count for nothing.
int Cp936Weight(std::uint8_t lead, std::uint8_t trail) {
  if (trail < 0xA1) return 0;
  if (lead >= 0xB0 && lead <= 0xD7) return 4;
  return lead >= 0xD8 && lead <= 0xF7 ? 1 : 0;
}

// Unified Hangul Code: the 2350 syllables of KS X 1001 (rows 0xB0 to 0xC8) are common; its hanja,
// symbols and the extension's rarer syllables count for nothing (hanja are rare in names, and
// Chinese text read as this page lands there).
int Cp949Weight(std::uint8_t lead, std::uint8_t trail) {
  return trail >= 0xA1 && lead >= 0xB0 && lead <= 0xC8 ? 4 : 0;
}

// Big5: the frequently used characters (0xA440 to 0xC67E) are common, the less frequently used
// ones (0xC940 on) rarer, the symbols nothing.
int Cp950Weight(std::uint8_t lead, std::uint8_t trail) {
  if ((lead >= 0xA4 && lead <= 0xC5) || (lead == 0xC6 && trail <= 0x7E)) return 4;
  return lead >= 0xC9 && lead <= 0xF9 ? 1 : 0;
}

// clang-format off
constexpr CodePageRow Rows[] = {
  //  encoding               name      aliases                                   iconv     double detected weight
    {NameEncoding::Cp437,  "CP437",  "IBM437 437 DOS",                          nullptr,  false, false, nullptr},
    {NameEncoding::Utf8,   "UTF-8",  "UTF8",                                    nullptr,  false, false, nullptr},
    {NameEncoding::Cp932,  "CP932",  "WINDOWS-31J SHIFT_JIS SJIS MS_KANJI 932", "CP932",  true,  true,  Cp932Weight},
    {NameEncoding::Cp949,  "CP949",  "UHC EUC-KR 949",                          "CP949",  true,  true,  Cp949Weight},
    {NameEncoding::Cp936,  "CP936",  "GBK GB2312 936",                          "GBK",    true,  true,  Cp936Weight},
    {NameEncoding::Cp950,  "CP950",  "BIG5 BIG-5 950",                          "CP950",  true,  true,  Cp950Weight},
    {NameEncoding::Cp1252, "CP1252", "WINDOWS-1252 1252 ANSI",                  "CP1252", false, true,  nullptr},
    {NameEncoding::Cp850,  "CP850",  "IBM850 850",                              "CP850",  false, true,  nullptr},
    {NameEncoding::Cp852,  "CP852",  "IBM852 852",                              "CP852",  false, true,  nullptr},
    {NameEncoding::Cp866,  "CP866",  "IBM866 866",                              "CP866",  false, true,  nullptr},
    {NameEncoding::Cp737,  "CP737",  "IBM737 737",                              "CP737",  false, true,  nullptr},
    {NameEncoding::Cp1250, "CP1250", "WINDOWS-1250 1250",                       "CP1250", false, false, nullptr},
    {NameEncoding::Cp1251, "CP1251", "WINDOWS-1251 1251",                       "CP1251", false, false, nullptr},
};
// clang-format on

constexpr std::size_t RowCount = std::size(Rows);

constexpr bool RowsInEnumOrder() {
  for (std::size_t i = 0; i < RowCount; ++i) {
    if (static_cast<std::size_t>(Rows[i].Encoding) != i) return false;
  }
  return true;
}
static_assert(RowsInEnumOrder(), "CodePages()[i] must be the row of NameEncoding(i)");

// Upper case, without '-' and '_', for comparing names.
std::string Folded(std::string_view name) {
  std::string folded;
  for (const char c : name) {
    if (c != '-' && c != '_')
      folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return folded;
}

// A character that a name may hold: no control (C0 from a high byte, DEL, C1), no surrogate,
// private-use, replacement or non-character. The private-use area is where the pages put their
// user-defined characters, which no two machines agree on.
bool Acceptable(char32_t c) {
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 0xD800 && c <= 0xF8FF) && c != 0xFFFD &&
         c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// A converter from one page to UTF-32LE, opened on the first use in the thread that uses it.
// iconv_t keeps state between calls and may not be shared between threads, hence one per thread.
class Converter {
 public:
  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (Handle != Failed()) iconv_close(Handle);
  }

  // The code point of the one character in bytes (one or two of them); 0 where it is none.
  char32_t Convert(const char* iconvName, const std::uint8_t* bytes, std::size_t count) {
    if (!Opened) {
      Handle = iconv_open("UTF-32LE", iconvName);
      Opened = true;
    }
    if (Handle == Failed()) return 0;
    iconv(Handle, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    char in[2];
    std::copy(bytes, bytes + count, in);
    unsigned char out[8];
    char* inAt = in;
    auto* outAt = reinterpret_cast<char*>(out);
    std::size_t inLeft = count;
    std::size_t outLeft = sizeof out;
    if (iconv(Handle, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0 || sizeof out - outLeft != 4) {
      return 0;
    }
    return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 |
                                 static_cast<std::uint32_t>(out[3]) << 24);
  }

 private:
  static iconv_t Failed() { return reinterpret_cast<iconv_t>(-1); }
  iconv_t Handle = Failed();
  bool Opened = false;
};

char32_t ConvertInThread(NameEncoding encoding, const std::uint8_t* bytes, std::size_t count) {
  thread_local std::array<Converter, RowCount> converters;
  const CodePageRow& row = Rows[static_cast<std::size_t>(encoding)];
  return converters[static_cast<std::size_t>(encoding)].Convert(row.IconvName, bytes, count);
}

// The code points of the bytes 0x80 to 0xFF of a single-byte page, 0 where the page has none;
// made once from the converter and kept.
using HighHalf = std::array<char32_t, 128>;

const HighHalf& HighHalfOf(NameEncoding encoding) {
  static const std::array<HighHalf, RowCount> tables = [] {
    std::array<HighHalf, RowCount> made{};
    for (const CodePageRow& row : Rows) {
      if (!row.IconvName || row.DoubleByte) continue;
      HighHalf& table = made[static_cast<std::size_t>(row.Encoding)];
      for (std::size_t i = 0; i < 128; ++i) {
        const auto byte = static_cast<std::uint8_t>(0x80 + i);
        table[i] = ConvertInThread(row.Encoding, &byte, 1);
      }
    }
    return made;
  }();
  return tables[static_cast<std::size_t>(encoding)];
}

bool IsLeadByte(NameEncoding encoding, std::uint8_t byte) {
  if (encoding == NameEncoding::Cp932) return (byte >= 0x81 && byte <= 0x9F) || byte >= 0xE0;
  return byte >= 0x81 && byte <= 0xFE;
}

// UTF-8 is read as it is well-formed, whatever its characters: it loses nothing, as the names
// of entries with the UTF-8 flag are taken.
bool ReadUtf8(std::span<const std::uint8_t> bytes, std::vector<PageCharacter>& characters) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = WellFormedUtf8Length(text, at);
    if (length == 0) return false;
    char32_t c = bytes[at];
    if (length > 1) {
      static constexpr std::uint8_t LeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
      c &= LeadBits[length];
      for (std::size_t i = 1; i < length; ++i)
        c = c << 6 | (bytes[at + i] & 0x3F);
    }
    characters.push_back({c, static_cast<std::uint8_t>(length), 0});
    at += length;
  }
  return true;
}

}  // namespace

std::span<const CodePageRow> CodePages() {
  return Rows;
}

const CodePageRow& CodePageOf(NameEncoding encoding) {
  return Rows[static_cast<std::size_t>(encoding)];
}

std::optional<NameEncoding> NameEncodingNamed(std::string_view name) {
  const std::string wanted = Folded(name);
  if (wanted.empty()) return std::nullopt;
  for (const CodePageRow& row : Rows) {
    if (Folded(row.Name) == wanted) return row.Encoding;
    std::string_view aliases = row.Aliases;
    while (!aliases.empty()) {
      const std::size_t blank = aliases.find(' ');
      if (Folded(aliases.substr(0, blank)) == wanted) return row.Encoding;
      aliases = blank == std::string_view::npos ? std::string_view() : aliases.substr(blank + 1);
    }
  }
  return std::nullopt;
}

std::string NameEncodingList() {
  std::string list;
  for (const CodePageRow& row : Rows) {
    if (!list.empty()) list += ", ";
    list += row.Name;
  }
  return list;
}

bool ReadInPage(NameEncoding encoding, std::span<const std::uint8_t> bytes,
                std::vector<PageCharacter>& characters) {
  characters.clear();
  if (encoding == NameEncoding::Utf8) return ReadUtf8(bytes, characters);
  const CodePageRow& row = CodePageOf(encoding);
  const HighHalf* high = row.IconvName && !row.DoubleByte ? &HighHalfOf(encoding) : nullptr;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::uint8_t byte = bytes[at];
    PageCharacter character{byte, 1, 0};
    if (byte >= 0x80) {
      if (encoding == NameEncoding::Cp437) {
        character.CodePoint = Cp437Upper[byte - 0x80];
      } else if (high) {
        character.CodePoint = (*high)[byte - 0x80];
      } else if (IsLeadByte(encoding, byte)) {
        if (at + 1 == bytes.size()) return false;
        character.CodePoint = ConvertInThread(encoding, bytes.data() + at, 2);
        character.Bytes = 2;
        if (row.PairWeight)
          character.Weight = static_cast<std::uint8_t>(row.PairWeight(byte, bytes[at + 1]));
      } else {
        character.CodePoint = ConvertInThread(encoding, bytes.data() + at, 1);
      }
      if (!Acceptable(character.CodePoint)) return false;
    }
    characters.push_back(character);
    at += character.Bytes;
  }
  return true;
}

bool DecodeInPage(NameEncoding encoding, std::span<const std::uint8_t> bytes, std::string& text) {
  text.clear();
  if (encoding == NameEncoding::Utf8) {
    std::vector<PageCharacter> characters;
    if (!ReadUtf8(bytes, characters)) return false;
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }
  std::vector<PageCharacter> characters;
  if (!ReadInPage(encoding, bytes, characters)) return false;
  text.reserve(bytes.size() * 3 / 2);
  for (const PageCharacter& c : characters)
    AppendUtf8(text, c.CodePoint);
  return true;
}

}  // namespace archive
