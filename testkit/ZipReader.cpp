#include "testkit/ZipReader.h"

#include <fstream>
#include <stdexcept>

#include "archive/ByteOrder.h"
#include "archive/ZipRead.h"
#include "archive/packdefs.h"

using namespace archive;

namespace {

Bytes ReadRange(std::ifstream& in, std::uint64_t offset, std::size_t count) {
  Bytes bytes(count);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  if (!in) throw std::runtime_error("short read");
  return bytes;
}

std::ifstream OpenArchive(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return in;
}

// The entries of the central directory, as the engine's walk decodes them.
std::vector<ZipEntry> WalkDirectory(const std::string& path) {
  std::vector<ZipEntry> entries;
  ZipDirCursor cursor{};
  int walk = OpenZipDirectory(path, cursor);
  for (; walk == 0; walk = NextZipEntry(cursor)) {
    ZipEntry entry;
    entry.Name = cursor.Name;
    entry.Method = cursor.Method;
    entry.Flags = cursor.Flags;
    entry.DosDateTime = cursor.DosDateTime;
    entry.Crc = cursor.Crc;
    entry.CompressedSize = cursor.PackedSize;
    entry.UncompressedSize = cursor.UnpackedSize;
    entry.LocalHeaderOffset = cursor.LocalHeaderOffset;
    entries.push_back(std::move(entry));
  }
  CloseZipDirectory(cursor);
  if (walk < 0 || cursor.End != WalkEnd::EndSignature) {
    throw std::runtime_error(path + ": the central directory cannot be walked to its end");
  }
  return entries;
}

// Fills in the fields of the entry's local header and where its data begins.
void ReadLocalHeader(std::ifstream& in, std::uint64_t fileSize, const std::string& path,
                     ZipEntry& entry) {
  if (entry.LocalHeaderOffset + LocalHeader::Size > fileSize) {
    throw std::runtime_error(path + ": the local header of " + entry.Name + " is missing");
  }
  const Bytes header = ReadRange(in, entry.LocalHeaderOffset, LocalHeader::Size);
  if (ReadU32(header.data()) != LocalHeaderSignature) {
    throw std::runtime_error(path + ": bad local header of " + entry.Name);
  }
  entry.Local.Flags = ReadU16(header.data() + LocalHeader::Flags);
  entry.Local.Method = ReadU16(header.data() + LocalHeader::Method);
  entry.Local.DosDateTime = ReadU32(header.data() + LocalHeader::DosDateTime);
  entry.Local.Crc = ReadU32(header.data() + LocalHeader::Crc);
  const std::uint64_t extraStart = entry.LocalHeaderOffset + LocalHeader::Size +
                                   ReadU16(header.data() + LocalHeader::NameLength);
  const std::size_t extraLength = ReadU16(header.data() + LocalHeader::ExtraLength);
  entry.DataOffset = extraStart + extraLength;
  if (entry.DataOffset + entry.CompressedSize > fileSize) {
    throw std::runtime_error(path + ": the data of " + entry.Name + " runs past the end");
  }
  entry.Local.Extra = ReadRange(in, extraStart, extraLength);
}

std::vector<ZipEntry> ReadEntries(const std::string& path, bool withData) {
  std::vector<ZipEntry> entries = WalkDirectory(path);
  std::ifstream in = OpenArchive(path);
  in.seekg(0, std::ios::end);
  const auto fileSize = static_cast<std::uint64_t>(in.tellg());
  for (ZipEntry& entry : entries) {
    ReadLocalHeader(in, fileSize, path, entry);
    if (withData) entry.Data = ReadRange(in, entry.DataOffset, entry.CompressedSize);
  }
  return entries;
}

}  // namespace

std::vector<ZipEntry> ReadZipEntries(const std::string& path) {
  return ReadEntries(path, true);
}

std::vector<ZipEntry> ReadZipDirectory(const std::string& path) {
  return ReadEntries(path, false);
}

Bytes ReadEntryData(const std::string& path, const ZipEntry& entry) {
  std::ifstream in = OpenArchive(path);
  return ReadRange(in, entry.DataOffset, entry.CompressedSize);
}

ZipEntry FindZipEntry(const std::string& path, const std::string& name) {
  for (ZipEntry& entry : ReadZipDirectory(path)) {
    if (entry.Name != name) continue;
    entry.Data = ReadEntryData(path, entry);
    return entry;
  }
  throw std::runtime_error(path + " holds no entry " + name);
}
