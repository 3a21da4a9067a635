// The list that the archive operations append their output to: the window's log, the command
// line's standard output, or a plain list in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class LineList {
 public:
  virtual ~LineList() = default;

  // Appends one line of text.
  virtual void AppendLine(std::string_view line) = 0;

  // Appends one entry of a names-only listing: the name, with the offset of its local header
  // and its compressed size from the central directory.
  virtual void AppendEntry(std::string_view name, std::uint32_t localHeaderOffset,
                           std::uint32_t packedSize) {
    static_cast<void>(localHeaderOffset);
    static_cast<void>(packedSize);
    AppendLine(name);
  }
};

// One entry of a names-only listing.
struct ListedEntry {
  std::string Name;
  std::uint32_t LocalHeaderOffset;
  std::uint32_t PackedSize;

  bool operator==(const ListedEntry&) const = default;
};

// A list held in memory: every line in order, and the entries of a names-only listing.
class MemoryLineList : public LineList {
 public:
  void AppendLine(std::string_view line) override { Lines.emplace_back(line); }
  void AppendEntry(std::string_view name, std::uint32_t localHeaderOffset,
                   std::uint32_t packedSize) override {
    Lines.emplace_back(name);
    Entries.push_back(ListedEntry{std::string(name), localHeaderOffset, packedSize});
  }

  std::vector<std::string> Lines;
  std::vector<ListedEntry> Entries;
};
