// The places of the entries a batch has in flight (handed to a worker, not yet committed), by
// their paths below the target. Two entries whose paths are the same, or one of which lies
// below the other, depend on each other's order: the same name is replaced in order, a file
// blocks the directory of the same name below which another entry goes, and a link does too.
// A directory entry alone orders nothing below it: it and the entries below make the same
// directory (its mode is given at the end, whichever made it), and where it cannot be made,
// none of them can. Entries of any other two paths touch only directories both make alike, so
// their order does not change the tree; a batch holds an entry back while it conflicts with one
// in flight. Paths are kept as 64-bit hashes: two that share one count as one path, which only
// makes an entry wait for its turn, never lets two that depend on each other pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace archive {

class NameConflicts {
 public:
  // An entry's place: the key of its name, its components, empty ones and "." dropped, joined
  // by '/', ASCII letters folded to lower case (a target on a file system that ignores case sees
  // one name); and whether the entry is a directory entry (its name ends in '/').
  struct Place {
    std::string Key;
    bool Directory = false;
    bool Empty() const { return Key.empty(); }  // a name of no components holds no place
  };
  static Place PlaceOf(std::string_view name);

  // Whether place is the path of an entry in flight, lies below that of a file or link in
  // flight or, unless it is a directory entry's, above that of any entry in flight.
  bool Conflicts(const Place& place) const;

  void Add(const Place& place);
  void Remove(const Place& place);

  bool Empty() const { return Paths.empty(); }

 private:
  // Calls visit(hash) with the hash of each proper prefix of key that ends before a separator,
  // and returns the hash of key.
  template <typename Visit>
  static std::uint64_t HashWalk(const std::string& key, Visit visit);

  using Counts = std::unordered_map<std::uint64_t, int>;
  Counts Paths;     // the keys in flight, counted
  Counts Blocking;  // those of entries other than directories
  Counts Above;     // every directory above them, counted
};

}  // namespace archive
