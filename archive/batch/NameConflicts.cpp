#include "archive/batch/NameConflicts.h"

#include <algorithm>

#include "platform/PathLimit.h"

namespace archive {

namespace {

// FNV-1a, a byte at a time: the hash of the key so far is that of each prefix on the way.
constexpr std::uint64_t HashStart = 0xCBF29CE484222325;

constexpr std::uint64_t HashOn(std::uint64_t hash, char c) {
  return (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3;
}

constexpr char Folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr std::size_t SmallestTable = 64;  // slots

constexpr std::uint64_t KeyOf(std::uint64_t hash) {
  return hash == 0 ? 1 : hash;
}

}  // namespace

NameConflicts::Place NameConflicts::PlaceOf(std::string_view name) {
  Place place;
  place.Hashes.reserve(
      static_cast<std::size_t>(std::count(name.begin(), name.end(), platform::PathSeparator) + 1));
  place.Directory = !name.empty() && name.back() == platform::PathSeparator;
  std::uint64_t hash = HashStart;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(platform::PathSeparator, start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (!place.Hashes.empty()) hash = HashOn(hash, '/');
      for (const char c : component)
        hash = HashOn(hash, Folded(c));
      place.Hashes.push_back(hash);
    }
    start = end + 1;
  }
  return place;
}

std::size_t NameConflicts::Tally::SlotOf(std::uint64_t hash) const {
  const std::size_t mask = Slots.size() - 1;
  // The first slot from the upper half of a Fibonacci hash: all of the hash's bits count there.
  std::size_t slot = static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15) >> 32) & mask;
  while (Slots[slot].Hash != 0 && Slots[slot].Hash != hash)
    slot = (slot + 1) & mask;
  return slot;
}

void NameConflicts::Tally::Rebuild() {
  std::size_t size = SmallestTable;
  while (size < 4 * (Held + 1))
    size *= 2;
  std::vector<Slot> previous(size);
  previous.swap(Slots);
  Taken = 0;
  for (const Slot& entry : previous) {
    if (entry.Count == 0) continue;
    Slots[SlotOf(entry.Hash)] = entry;
    ++Taken;
  }
}

bool NameConflicts::Tally::Holds(std::uint64_t hash) const {
  if (Held == 0) return false;
  const Slot& slot = Slots[SlotOf(KeyOf(hash))];
  return slot.Count > 0;
}

void NameConflicts::Tally::Add(std::uint64_t hash) {
  hash = KeyOf(hash);
  if (2 * (Taken + 1) > Slots.size()) Rebuild();
  Slot& slot = Slots[SlotOf(hash)];
  if (slot.Hash == 0) {
    slot.Hash = hash;
    ++Taken;
  }
  if (slot.Count++ == 0) ++Held;
}

void NameConflicts::Tally::Drop(std::uint64_t hash) {
  if (Held == 0) return;
  Slot& slot = Slots[SlotOf(KeyOf(hash))];
  if (slot.Count > 0 && --slot.Count == 0) --Held;
}

bool NameConflicts::Conflicts(const Place& place) const {
  if (place.Empty()) return false;
  const std::size_t above = place.Hashes.size() - 1;
  for (std::size_t i = 0; i < above; ++i)
    if (Blocking.Holds(place.Hashes[i])) return true;
  const std::uint64_t path = place.Hashes[above];
  return Paths.Holds(path) || (!place.Directory && Above.Holds(path));
}

bool NameConflicts::DependOnEachOther(const Place& a, const Place& b) {
  if (a.Empty() || b.Empty()) return false;
  // Whether lower lies below the path of upper, a file or link.
  const auto below = [](const Place& lower, const Place& upper) {
    const auto above = lower.Hashes.end() - 1;
    return !upper.Directory && std::find(lower.Hashes.begin(), above, upper.Hashes.back()) != above;
  };
  return a.Hashes.back() == b.Hashes.back() || below(a, b) || below(b, a);
}

template <void (NameConflicts::Tally::*Step)(std::uint64_t)>
void NameConflicts::Count(const Place& place) {
  if (place.Empty()) return;
  const std::size_t above = place.Hashes.size() - 1;
  for (std::size_t i = 0; i < above; ++i)
    (Above.*Step)(place.Hashes[i]);
  (Paths.*Step)(place.Hashes[above]);
  if (!place.Directory) (Blocking.*Step)(place.Hashes[above]);
}

void NameConflicts::Add(const Place& place) {
  Count<&Tally::Add>(place);
}

void NameConflicts::Remove(const Place& place) {
  Count<&Tally::Drop>(place);
}

}  // namespace archive
