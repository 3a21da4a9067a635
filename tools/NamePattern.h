// Shell patterns that choose entries by their decoded names, as --include and --exclude take them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether name matches pattern: "*" any run of characters but '/', "**" any run including '/',
// "?" one character but '/', "[...]" one character of a set (ranges "a-z"; "!" or "^" first: none
// of them), "\" takes the next character as it is. Everything else matches itself. Characters
// are UTF-8 sequences, never single bytes of one.
bool MatchesNamePattern(std::string_view pattern, std::string_view name);

// The entries that --include and --exclude leave: those that match an include pattern (every one
// when there is none) and no exclude pattern.
struct EntrySelection {
  std::vector<std::string> Includes;
  std::vector<std::string> Excludes;

  bool Empty() const { return Includes.empty() && Excludes.empty(); }
  bool Chooses(std::string_view name) const;
};
