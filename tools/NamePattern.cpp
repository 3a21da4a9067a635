#include "tools/NamePattern.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The length of the UTF-8 sequence that starts at text[at]; 1 for a stray byte.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  length = std::min(length, text.size() - at);
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<std::uint8_t>(text[at + i]) & 0xC0) != 0x80) return i;
  }
  return length;
}

// The code point of the UTF-8 sequence at text[at] of length bytes (a stray byte stands for
// itself).
std::uint32_t CodePoint(std::string_view text, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  if (length == 1) return byte(0);
  std::uint32_t value = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i)
    value = value << 6 | (byte(i) & 0x3F);
  return value;
}

// Whether the set that starts at pattern[at] (just behind '[') holds the character c; end
// receives where the pattern goes on behind the set. False for a set without its ']', which
// then stands for itself.
bool SetHolds(std::string_view pattern, std::size_t at, std::uint32_t c, std::size_t& end,
              bool& closed) {
  bool negated = false;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
    negated = true;
    ++at;
  }
  bool held = false;
  bool first = true;
  while (at < pattern.size() && (pattern[at] != ']' || first)) {
    first = false;
    std::size_t length = CharacterLength(pattern, at);
    if (pattern[at] == '\\' && at + 1 < pattern.size()) {
      ++at;
      length = CharacterLength(pattern, at);
    }
    const std::uint32_t low = CodePoint(pattern, at, length);
    at += length;
    std::uint32_t high = low;
    if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
      ++at;
      const std::size_t highLength = CharacterLength(pattern, at);
      high = CodePoint(pattern, at, highLength);
      at += highLength;
    }
    if (c >= low && c <= high) held = true;
  }
  closed = at < pattern.size();
  end = at + 1;
  return held != negated;
}

// Where in pattern and name a match was tried and failed: a pattern of several stars would try
// the same places again and again (exponentially often over a long name).
class TriedPlaces {
 public:
  TriedPlaces(std::size_t patternSize, std::size_t nameSize)
      : Width(nameSize + 1), Failed((patternSize + 1) * (nameSize + 1), false) {}
  bool HasFailed(std::size_t p, std::size_t n) const { return Failed[p * Width + n]; }
  void Fail(std::size_t p, std::size_t n) { Failed[p * Width + n] = true; }

 private:
  std::size_t Width;
  std::vector<bool> Failed;
};

bool Matches(std::string_view pattern, std::size_t p, std::string_view name, std::size_t n,
             TriedPlaces& tried) {
  while (p < pattern.size()) {
    const char token = pattern[p];
    if (token == '*') {
      const bool crossing = p + 1 < pattern.size() && pattern[p + 1] == '*';
      std::size_t rest = p + (crossing ? 2 : 1);
      while (rest < pattern.size() && pattern[rest] == '*')
        ++rest;  // more stars add nothing
      // The shortest run first; a single star stops at the next '/'.
      for (std::size_t end = n;; end += CharacterLength(name, end)) {
        if (!tried.HasFailed(rest, end)) {
          if (Matches(pattern, rest, name, end, tried)) return true;
          tried.Fail(rest, end);
        }
        if (end >= name.size() || (!crossing && name[end] == '/')) return false;
      }
    }
    if (n >= name.size()) return false;
    const std::size_t length = CharacterLength(name, n);
    if (token == '?') {
      if (name[n] == '/') return false;
      ++p;
    } else if (token == '[') {
      std::size_t end = 0;
      bool closed = false;
      const bool held = SetHolds(pattern, p + 1, CodePoint(name, n, length), end, closed);
      if (closed) {
        if (!held || name[n] == '/') return false;
        p = end;
      } else {
        if (name[n] != '[') return false;  // an unclosed '[' is itself
        ++p;
      }
    } else {
      if (token == '\\' && p + 1 < pattern.size()) ++p;
      const std::size_t patternLength = CharacterLength(pattern, p);
      if (pattern.substr(p, patternLength) != name.substr(n, length)) return false;
      p += patternLength;
    }
    n += length;
  }
  return n == name.size();
}

}  // namespace

bool MatchesNamePattern(std::string_view pattern, std::string_view name) {
  // Only stars try places again; a pattern without one needs no record of them.
  const bool stars = pattern.find('*') != std::string_view::npos;
  TriedPlaces tried(stars ? pattern.size() : 0, stars ? name.size() : 0);
  return Matches(pattern, 0, name, 0, tried);
}

bool EntrySelection::Chooses(std::string_view name) const {
  const auto matches = [name](const std::string& pattern) {
    return MatchesNamePattern(pattern, name);
  };
  return (Includes.empty() || std::ranges::any_of(Includes, matches)) &&
         std::ranges::none_of(Excludes, matches);
}
