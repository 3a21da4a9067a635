// Which bytes of an archive each entry may take, so that no two entries share bytes: entries that
// overlap, or many central records on one local header, would let a small archive extract to
// any size; other tools refuse them too.
//
// Bytes are claimed only by what really stands there: an entry's local header at its offset,
// and the central directory from its start on. A record that leads to no local header claims
// nothing, so it fails on its own and never stops a good entry around it; the entries' headers
// are looked at only where another entry's bytes would reach over them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "archive/LineList.h"
#include "archive/source/ArchiveReader.h"
#include "archive/unzip.h"

namespace archive {

// Filled by a names-only listing of the archive (where each entry's local header is said to lie
// and where the central directory starts), then asked, entry by entry, where each header stands
// and what the others claim. It keeps the offsets alone, 8 bytes an entry and a little more.
class EntryLimits : public LineList, public ClaimedBytes {
 public:
  void AppendLine(std::string_view) override {}
  void AppendEntry(const ListedEntry& entry) override;
  void NoteDirectoryOffset(std::uint64_t offset) override { DirectoryOffset = offset; }

  // True when the listing gave no entry.
  bool Empty() const { return Offsets.empty(); }
  // The entries the listing gave, and the sum of the uncompressed sizes it declared for them.
  std::size_t Count() const { return Offsets.size(); }
  std::uint64_t DeclaredBytes() const { return Declared; }

  // Called once the listing is complete, with the archive whose headers are to be looked at
  // (it must outlive the questions below). Where the offsets of the archive had to be corrected
  // (OffsetShift), each entry's header is looked for now: at the corrected offset, else at the
  // recorded one.
  void Prepare(ArchiveReader& archive);

  // Where the local header of the entry that the listing gave as the index-th stands.
  std::uint64_t HeaderOffsetOf(std::size_t index) const { return Offsets[index]; }

  // True when the entry whose header lies at headerOffset may not be extracted at all: another
  // record leads to the same header, or the header lies in or behind the central directory.
  bool IsRefused(std::uint64_t headerOffset) const;

  // The first offset in [from, to) that the local header of another entry or the central
  // directory claims; to when nothing there is claimed. Safe to ask from several threads at once
  // once Prepare is done.
  std::int64_t FirstClaimed(std::int64_t from, std::int64_t to) override;

 private:
  // Whether a local header stands at the offset of Sorted[index]; looked at once.
  bool HeaderStandsAt(std::size_t index);

  std::vector<std::uint64_t> Offsets;   // as the entries come, then where their headers stand
  std::vector<std::uint64_t> Recorded;  // the offsets as the records give them, once they
                                        // differ from Offsets for some entry (Shifted)
  bool Shifted = false;
  std::uint64_t Declared = 0;
  std::vector<std::uint64_t> Sorted;  // Offsets in ascending order
  enum class Header : std::uint8_t { Unknown, Stands, Missing };
  // For Sorted. Atomic, so that the workers of a batch ask at once: two that look at one header
  // at the same time find the same and note the same.
  std::unique_ptr<std::atomic<Header>[]> Looked;
  std::uint64_t DirectoryOffset = 0;
  ArchiveReader* Archive = nullptr;
};

}  // namespace archive
