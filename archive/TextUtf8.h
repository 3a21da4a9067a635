// Small helpers for UTF-8 text: characters are counted and cut whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace archive {

// Bytes of the character that starts at pos: the length of a well-formed UTF-8 sequence, or 1
// for a byte that starts none (such a byte counts as a character of its own).
std::size_t Utf8CharLength(std::string_view text, std::size_t pos);

// Bytes of the longest prefix of text that holds at most maxBytes bytes and ends between two
// characters.
std::size_t Utf8PrefixBytes(std::string_view text, std::size_t maxBytes);

// Bytes of the first count characters of text (all of it when it is shorter).
std::size_t Utf8BytesOfCharacters(std::string_view text, std::size_t count);

// Number of characters in text.
std::size_t Utf8CharacterCount(std::string_view text);

// Bytes of the well-formed UTF-8 sequence that starts at pos (1 to 4), or 0 where none starts
// there: a stray continuation byte, a lead byte without its continuations, an overlong form, a
// surrogate or a code point beyond U+10FFFF.
std::size_t WellFormedUtf8Length(std::string_view text, std::size_t pos);

// True when the whole text is well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view text);

// Appends the UTF-8 form of a code point below 0x10000.
void AppendUtf8(std::string& out, char16_t codePoint);

// Appends the UTF-8 form of a code point up to U+10FFFF.
void AppendUtf8(std::string& out, char32_t codePoint);

// The text as it may be shown in the log, the listing or a window: every control character
// (below U+0020, U+007F, the C1 controls U+0080 to U+009F), the line and paragraph separators
// U+2028 and U+2029 and the bidirectional controls (U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) become a visible escape ("\x1b", "\u0085", "\u202e"), and so does every byte that
// starts no well-formed UTF-8 sequence ("\xff"). No name can then move a terminal's cursor, start
// a line of its own or show its characters in another order than they are stored (a name that
// ends in "\u202etxt.exe" no longer looks as if it ended in ".txt"). Text without such characters
// comes back unchanged.
std::string ShowableText(std::string_view text);

}  // namespace archive
