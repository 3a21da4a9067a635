#include "archive/batch/NameConflicts.h"

#include "platform/PathLimit.h"

namespace archive {

std::string NameConflicts::KeyOf(std::string_view name) {
  std::string key;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(platform::PathSeparator, start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (!key.empty()) key += '/';
      for (const char c : component)
        key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    start = end + 1;
  }
  return key;
}

template <typename Visit>
void NameConflicts::ForEachAbove(const std::string& key, Visit visit) {
  for (std::size_t cut = key.find('/'); cut != std::string::npos; cut = key.find('/', cut + 1))
    visit(key.substr(0, cut));
}

bool NameConflicts::Conflicts(const std::string& key, bool directory) const {
  if (Paths.count(key) || (!directory && Above.count(key))) return true;
  bool found = false;
  ForEachAbove(key, [&](const std::string& above) { found = found || Blocking.count(above) > 0; });
  return found;
}

void NameConflicts::Add(const std::string& key, bool directory) {
  ++Paths[key];
  if (!directory) ++Blocking[key];
  ForEachAbove(key, [&](const std::string& above) { ++Above[above]; });
}

void NameConflicts::Remove(const std::string& key, bool directory) {
  auto drop = [](std::unordered_map<std::string, int>& counts, const std::string& path) {
    const auto found = counts.find(path);
    if (found != counts.end() && --found->second == 0) counts.erase(found);
  };
  drop(Paths, key);
  if (!directory) drop(Blocking, key);
  ForEachAbove(key, [&](const std::string& above) { drop(Above, above); });
}

}  // namespace archive
