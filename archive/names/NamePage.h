// Which code page the names of an archive are in, where neither the UTF-8 flag, a Unicode Path
// block nor UTF-8 itself tells: decided once for the archive from all of such names together,
// or forced for the process (the command line's --name-encoding).
//
// Each candidate page reads every such name, and each reading is scored as text for a file name:
// letters of the page's script count for it; box-drawing and other graphics, stray signs and
// letters that no writing system puts side by side (a Latin letter against a Greek or Cyrillic
// one, an upper-case letter behind a lower-case one, three accented Latin letters in a row, a
// Greek word with two accents or a final sigma inside it) count against it. Code page 437 stays
// unless its reading has something against it and another page, reading every name, scores
// higher than it and above zero. DOS-era names ("ÄNDERUNG.DOC") read cleanly in code page 437
// and keep it, whatever the other pages make of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "archive/names/CodePages.h"

namespace archive {

// How a page reads one name: points for it, penalty against it, or not at all.
struct NameReadingScore {
  int Points = 0;
  int Penalty = 0;
  bool Unreadable = false;
};

NameReadingScore ScoreNameReading(NameEncoding encoding, std::span<const std::uint8_t> name);

// Collects the names whose page is to be decided and decides it.
class NamePageVote {
 public:
  // Adds a name (its stored bytes, cut at their NUL). The first MaxNames names, up to MaxBytes
  // bytes of them, decide; the rest change nothing.
  void Add(std::span<const std::uint8_t> name);

  // The page of the names added: code page 437 when none were, or as the rule above says.
  NameEncoding Decide() const;

  static constexpr int MaxNames = 4096;
  static constexpr std::size_t MaxBytes = 256 * 1024;

 private:
  struct Tally {
    long Points = 0;
    long Penalty = 0;
    int Unreadable = 0;
  };
  std::array<Tally, 16> Tallies{};
  int Names = 0;
  std::size_t Bytes = 0;
};

// The page that every name without the UTF-8 flag and without a Unicode Path block is read in,
// for all archives the process reads from now on; nullopt (the start) detects as above. Set it
// before a run starts: the walks read it as they open an archive.
void ForceNameEncoding(std::optional<NameEncoding> encoding);
std::optional<NameEncoding> ForcedNameEncoding();

}  // namespace archive
