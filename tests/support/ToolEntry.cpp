#include "tests/support/ToolEntry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "archive/ByteOrder.h"
#include "archive/packdefs.h"

using namespace archive;

namespace {

const std::string ToolData = KAV_TOOL_DATA;

// Columns of directory.tsv.
enum Column { Archive, Index, Name, Method, Flags, Crc, Compressed, Uncompressed, HeaderOffset };

}  // namespace

std::vector<ToolEntry> ToolArchiveEntries(const std::string& archive) {
  std::ifstream manifest(ToolData + "/directory.tsv");
  EXPECT_TRUE(manifest) << "tool archives missing: run the make_tool_archives test first";
  std::vector<ToolEntry> entries;
  Bytes file;
  for (std::string line; std::getline(manifest, line);) {
    std::vector<std::string> field;
    std::stringstream split(line);
    for (std::string item; std::getline(split, item, '\t');)
      field.push_back(item);
    if (field[Archive] != archive) continue;
    if (file.empty()) file = ReadFileBytes(ToolData + "/archives/" + archive);

    const std::uint8_t* header = &file.at(std::stoul(field[HeaderOffset]));
    const std::size_t nameLength = ReadU16(header + LocalHeader::NameLength);
    const std::size_t extraLength = ReadU16(header + LocalHeader::ExtraLength);
    const std::size_t extraStart =
        static_cast<std::size_t>(header - file.data()) + LocalHeader::Size + nameLength;
    const std::size_t dataStart = extraStart + extraLength;
    const std::size_t dataEnd = dataStart + std::stoul(field[Compressed]);
    EXPECT_LE(dataEnd, file.size()) << archive << ": " << field[Name];
    if (dataEnd > file.size()) continue;

    ToolEntry entry;
    entry.Name = field[Name];
    entry.Flags = ReadU16(header + LocalHeader::Flags);
    entry.Method = ReadU16(header + LocalHeader::Method);
    entry.DosDateTime = ReadU32(header + LocalHeader::DosDateTime);
    entry.Crc = ReadU32(header + LocalHeader::Crc);
    entry.Extra.assign(file.begin() + extraStart, file.begin() + dataStart);
    entry.UncompressedSize = static_cast<std::uint32_t>(std::stoul(field[Uncompressed]));
    entry.Data.assign(file.begin() + dataStart, file.begin() + dataEnd);
    entries.push_back(std::move(entry));
  }
  EXPECT_FALSE(entries.empty()) << archive << " is not in directory.tsv";
  return entries;
}

Bytes ToolSource(const std::string& name) {
  return ReadFileBytes(ToolData + "/src/" + name);
}
