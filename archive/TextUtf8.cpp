#include "archive/TextUtf8.h"

#include <algorithm>

namespace archive {

namespace {

bool IsContinuation(std::string_view text, std::size_t pos) {
  return pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
}

}  // namespace

std::size_t Utf8CharLength(std::string_view text, std::size_t pos) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(text, pos + i)) return 1;
  }
  return length;
}

std::size_t Utf8PrefixBytes(std::string_view text, std::size_t maxBytes) {
  // No character runs past the end of the text, so a text within the limit is its own prefix.
  if (text.size() <= maxBytes) return text.size();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t next = pos + Utf8CharLength(text, pos);
    if (next > maxBytes) break;
    pos = next;
  }
  return pos;
}

std::size_t Utf8BytesOfCharacters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n)
    pos += Utf8CharLength(text, pos);
  return pos;
}

std::size_t Utf8CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += Utf8CharLength(text, pos))
    ++count;
  return count;
}

void AppendUtf8(std::string& out, char16_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

void AppendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x10000) {
    AppendUtf8(out, static_cast<char16_t>(codePoint));
    return;
  }
  out += static_cast<char>(0xF0 | (codePoint >> 18));
  out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (codePoint & 0x3F));
}

std::size_t WellFormedUtf8Length(std::string_view text, std::size_t pos) {
  const auto byteAt = [&text](std::size_t at) {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
  };
  const unsigned lead = byteAt(pos);
  if (pos >= text.size()) return 0;
  if (lead < 0x80) return 1;
  // The second byte's range depends on the lead (Unicode's table of well-formed sequences): it
  // rules out the overlong forms, the surrogates and what lies beyond U+10FFFF.
  unsigned low = 0x80, high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  const unsigned second = byteAt(pos + 1);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byteAt(pos + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool IsWellFormedUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = WellFormedUtf8Length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

namespace {

void AppendEscape(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char Hex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += Hex[(value >> shift) & 0xF];
}

// The code point of the sequence of length bytes (two to four) at pos, as Utf8CharLength found it.
unsigned CodePointAt(std::string_view text, std::size_t pos, std::size_t length) {
  static constexpr unsigned char LeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  unsigned codePoint = static_cast<unsigned char>(text[pos]) & LeadBits[length];
  for (std::size_t i = 1; i < length; ++i)
    codePoint = codePoint << 6 | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  return codePoint;
}

// The characters beyond ASCII that are shown as an escape: the C1 controls, the line and
// paragraph separators, and the bidirectional controls (the marks, embeddings, overrides and
// isolates), with which a name could be shown in another order than it is stored, "x\u202etxt.exe"
// as if it ended in ".txt".
bool ShownAsEscape(unsigned codePoint) {
  return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029 ||
         codePoint == 0x200E || codePoint == 0x200F ||
         (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

}  // namespace

std::string ShowableText(std::string_view text) {
  // Most text is printable ASCII and comes back as it is.
  const auto plain = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F;
  };
  if (std::all_of(text.begin(), text.end(), plain)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = Utf8CharLength(text, pos);
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (length == 1) {
      if (lead < 0x20 || lead == 0x7F || lead >= 0x80) {
        AppendEscape(out, "\\x", lead, 2);
      } else {
        out += static_cast<char>(lead);
      }
    } else if (const unsigned codePoint = CodePointAt(text, pos, length);
               ShownAsEscape(codePoint)) {
      AppendEscape(out, "\\u", codePoint, 4);
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

}  // namespace archive
