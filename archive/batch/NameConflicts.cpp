#include "archive/batch/NameConflicts.h"

#include <utility>

#include "platform/PathLimit.h"

namespace archive {

NameConflicts::Place NameConflicts::PlaceOf(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(platform::PathSeparator, start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (!key.empty()) key += '/';
      key += component;
    }
    start = end + 1;
  }
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return {std::move(key), !name.empty() && name.back() == platform::PathSeparator};
}

template <typename Visit>
std::uint64_t NameConflicts::HashWalk(const std::string& key, Visit visit) {
  // FNV-1a: one pass over the key gives the hash of every prefix on the way.
  std::uint64_t hash = 0xCBF29CE484222325;
  for (const char c : key) {
    if (c == '/') visit(hash);
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3;
  }
  return hash;
}

bool NameConflicts::Conflicts(const Place& place) const {
  bool found = false;
  const std::uint64_t path =
      HashWalk(place.Key, [&](std::uint64_t above) { found = found || Blocking.count(above) > 0; });
  return found || Paths.count(path) > 0 || (!place.Directory && Above.count(path) > 0);
}

void NameConflicts::Add(const Place& place) {
  const std::uint64_t path = HashWalk(place.Key, [&](std::uint64_t above) { ++Above[above]; });
  ++Paths[path];
  if (!place.Directory) ++Blocking[path];
}

void NameConflicts::Remove(const Place& place) {
  auto drop = [](Counts& counts, std::uint64_t hash) {
    const auto found = counts.find(hash);
    if (found != counts.end() && --found->second == 0) counts.erase(found);
  };
  const std::uint64_t path = HashWalk(place.Key, [&](std::uint64_t above) { drop(Above, above); });
  drop(Paths, path);
  if (!place.Directory) drop(Blocking, path);
}

}  // namespace archive
