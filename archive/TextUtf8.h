// Small helpers for UTF-8 text: characters are counted and cut whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// Appends the UTF-8 form of a code point below 0x10000.
void AppendUtf8(std::string& out, char16_t codePoint);
