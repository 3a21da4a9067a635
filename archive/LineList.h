// The list that the archive operations append their output to: the window's log, the command
// line's standard output, or a plain list in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ExtraField.h"
#include "archive/failure/FailureReason.h"

namespace archive {

// One entry of a names-only listing.
struct ListedEntry {
  std::string Name;
  std::uint64_t LocalHeaderOffset = 0;
  std::uint64_t PackedSize = 0;
  std::uint64_t UnpackedSize = 0;
  std::uint32_t UnixMode = 0;  // type and permission bits of an entry made on Unix, else 0
  std::optional<ExactTime> ModifiedTime = {};  // from the central record's extra field
  // The header offset as the record gives it, where the archive's offsets were corrected for
  // data in front of it or bytes missing there (LocalHeaderOffset): an entry whose writer counted
  // right is found here.
  std::uint64_t RecordedHeaderOffset = LocalHeaderOffset;
  // What else the central record says, for listings that show it
  std::uint16_t Method = 0;
  std::uint16_t Flags = 0;
  std::uint32_t Crc = 0;
  std::uint32_t DosDateTime = 0;
  std::uint16_t AesKeyBits = 0;  // 128, 192 or 256 for WinZip AES, else 0
  std::uint16_t AesMethod = 0;   // the method inside the AES encryption

  bool operator==(const ListedEntry&) const = default;
};

// Whether the type bits of an entry made on Unix (ListedEntry::UnixMode) are a symbolic link's.
inline bool IsLinkMode(std::uint32_t unixMode) {
  return (unixMode & 0170000) == 0120000;
}

// What a reason is about: the entry whose line came last, or the archive as a whole.
enum class ReasonScope { Entry, Archive };

class LineList {
 public:
  virtual ~LineList() = default;

  // Appends one line of text.
  virtual void AppendLine(std::string_view line) = 0;

  // Appends one entry of a names-only listing (its name, where its local header lies and the
  // sizes the central directory records); a plain list keeps the name alone.
  virtual void AppendEntry(const ListedEntry& entry) { AppendLine(entry.Name); }

  // Where the central directory starts: told by a names-only listing before its entries.
  virtual void NoteDirectoryOffset(std::uint64_t offset) { static_cast<void>(offset); }

  // Why the entry whose line came last (entry, by its decoded name), or the archive, failed. No
  // line of the log itself: the window shows it on a line of its own, the command line on
  // standard error.
  virtual void AppendReason(const FailureReason& reason, ReasonScope scope,
                            std::string_view entry = {}) {
    static_cast<void>(reason);
    static_cast<void>(scope);
    static_cast<void>(entry);
  }
};

// A reason as a list in memory keeps it: beside the lines, after the one it follows.
struct NotedReason {
  std::size_t AfterLine;  // the number of lines before it
  ReasonScope Scope;
  FailureReason Reason;
  std::string Entry = {};  // the entry's name, for a reason of an entry

  bool operator==(const NotedReason&) const = default;
};

// A list held in memory: every line in order, and the entries of a names-only listing.
class MemoryLineList : public LineList {
 public:
  void AppendLine(std::string_view line) override { Lines.emplace_back(line); }
  void AppendEntry(const ListedEntry& entry) override {
    Lines.push_back(entry.Name);
    Entries.push_back(entry);
  }
  void NoteDirectoryOffset(std::uint64_t offset) override { DirectoryOffset = offset; }
  void AppendReason(const FailureReason& reason, ReasonScope scope,
                    std::string_view entry = {}) override {
    Reasons.push_back({Lines.size(), scope, reason, std::string(entry)});
  }

  std::vector<std::string> Lines;
  std::vector<NotedReason> Reasons;
  std::vector<ListedEntry> Entries;
  std::uint64_t DirectoryOffset = 0;
};

}  // namespace archive
