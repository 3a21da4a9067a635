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

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace archive {

class NameConflicts {
 public:
  // An entry's place: the key of its name (its components, empty ones and "." dropped, joined
  // by '/', ASCII letters folded to lower case: a target on a file system that ignores case sees
  // one name), held as the hashes of each directory above and last of the key itself; and
  // whether the entry is a directory entry (its name ends in '/'). The batch's thread makes a
  // place once per entry and looks it up, adds and removes it, so the key is walked once.
  struct Place {
    std::vector<std::uint64_t> Hashes;
    bool Directory = false;
    bool Empty() const { return Hashes.empty(); }  // a name of no components holds no place
  };
  static Place PlaceOf(std::string_view name);

  // Whether place is the path of an entry in flight, lies below that of a file or link in
  // flight or, unless it is a directory entry's, above that of any entry in flight.
  bool Conflicts(const Place& place) const;

  // Whether either place conflicts with the other, as Conflicts would find it: the relation is
  // the same both ways round.
  static bool DependOnEachOther(const Place& a, const Place& b);

  void Add(const Place& place);
  void Remove(const Place& place);

  bool Empty() const { return Paths.Empty(); }

 private:
  // Hashes counted, in one open-addressed table: a batch looks each entry's directories up,
  // adds and drops them, a dozen times per entry, and a node per hash would cost an allocation
  // and a cache miss each. A count that falls to 0 keeps its slot (there are no deletions to
  // mend probe runs for) until the table is half full: it is then made anew, as large as the
  // hashes counted above 0 need, so that its size follows those in flight.
  class Tally {
   public:
    bool Holds(std::uint64_t hash) const;
    void Add(std::uint64_t hash);
    void Drop(std::uint64_t hash);
    bool Empty() const { return Held == 0; }

   private:
    struct Slot {
      std::uint64_t Hash = 0;  // 0: free (a hash of 0 is kept as 1)
      std::int32_t Count = 0;
    };
    // The slot of hash, or the free one where it would go; Slots is not empty.
    std::size_t SlotOf(std::uint64_t hash) const;
    // Makes the table anew with the hashes counted above 0 only, at most a quarter full: a
    // quarter of its size in new hashes comes before the next time.
    void Rebuild();

    std::vector<Slot> Slots;  // a power of two of them, at most half taken
    std::size_t Taken = 0;    // the slots that hold a hash
    std::size_t Held = 0;     // those whose count is above 0
  };

  // Adds or drops the place's hashes in each tally that counts them.
  template <void (Tally::*Step)(std::uint64_t)>
  void Count(const Place& place);

  Tally Paths;     // the keys in flight
  Tally Blocking;  // those of entries other than directories
  Tally Above;     // every directory above them
};

}  // namespace archive
