#include "tests/support/ZipBuilder.h"

#include "archive/ByteOrder.h"
#include "archive/ZipRead.h"

using namespace archive;

void PutU16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(Bytes& out, std::uint32_t value) {
  PutU16(out, static_cast<std::uint16_t>(value));
  PutU16(out, static_cast<std::uint16_t>(value >> 16));
}

ZipEntrySpec StoredEntry(const std::string& name, const Bytes& content) {
  ZipEntrySpec entry;
  entry.Name = name;
  entry.Data = content;
  entry.UncompressedSize = static_cast<std::uint32_t>(content.size());
  entry.Crc = Crc32Of(content);
  return entry;
}

ZipEntrySpec EntryFromArchive(const std::string& archivePath, const std::string& name) {
  ZipDirCursor cursor{};
  int walk = OpenZipDirectory(archivePath, cursor);
  while (walk == 0 && name != cursor.Name)
    walk = NextZipEntry(cursor);
  CloseZipDirectory(cursor);
  if (walk != 0) return {};

  const Bytes file = ReadFileBytes(archivePath);
  const std::size_t header = cursor.LocalHeaderOffset;
  if (header + LocalHeader::Size > file.size()) return {};
  const std::size_t data = header + LocalHeader::Size +
                           ReadU16(file.data() + header + LocalHeader::NameLength) +
                           ReadU16(file.data() + header + LocalHeader::ExtraLength);
  if (data + cursor.PackedSize > file.size()) return {};
  ZipEntrySpec entry;
  entry.Name = name;
  entry.Data.assign(file.begin() + static_cast<std::ptrdiff_t>(data),
                    file.begin() + static_cast<std::ptrdiff_t>(data + cursor.PackedSize));
  entry.UncompressedSize = cursor.UnpackedSize;
  entry.Crc = cursor.Crc;
  entry.Method = cursor.Method;
  entry.Flags = static_cast<std::uint16_t>(cursor.Flags & ~FlagDataDescriptor);
  return entry;
}

ZipBuilder& ZipBuilder::Prefix(const Bytes& bytes) {
  Stub = bytes;
  return *this;
}

ZipBuilder& ZipBuilder::Add(const ZipEntrySpec& entry) {
  Entries.push_back(entry);
  return *this;
}

ZipBuilder& ZipBuilder::ArchiveComment(const Bytes& comment) {
  Comment = comment;
  return *this;
}

ZipBuilder& ZipBuilder::DirectoryTail(const Bytes& bytes) {
  Tail = bytes;
  return *this;
}

namespace {

const std::string& LocalNameOf(const ZipEntrySpec& e) {
  return e.LocalName ? *e.LocalName : e.Name;
}

std::size_t LocalRecordSize(const ZipEntrySpec& e) {
  if (e.CentralOnly) return 0;
  std::size_t size = 30 + LocalNameOf(e).size() + e.Extra.size() + e.Data.size();
  if (e.Trailer == Descriptor::WithSignature) size += 16;
  if (e.Trailer == Descriptor::WithoutSignature) size += 12;
  return size;
}

}  // namespace

std::vector<std::uint32_t> ZipBuilder::LocalHeaderOffsets() const {
  std::vector<std::uint32_t> offsets;
  std::size_t at = Stub.size();
  for (const ZipEntrySpec& e : Entries) {
    offsets.push_back(static_cast<std::uint32_t>(at));
    at += LocalRecordSize(e);
  }
  return offsets;
}

Bytes ZipBuilder::Build() const {
  Bytes out = Stub;
  const std::vector<std::uint32_t> offsets = LocalHeaderOffsets();
  for (const ZipEntrySpec& e : Entries) {
    if (e.CentralOnly) continue;
    const std::string& localName = LocalNameOf(e);
    PutU32(out, 0x04034B50);
    PutU16(out, 20);
    PutU16(out, e.LocalFlags.value_or(e.Flags));
    PutU16(out, e.LocalMethod.value_or(e.Method));
    PutU32(out, e.DosDateTime);
    PutU32(out, e.LocalCrc.value_or(e.Crc));
    PutU32(out, e.LocalCompressedSize.value_or(static_cast<std::uint32_t>(e.Data.size())));
    PutU32(out, e.LocalUncompressedSize.value_or(e.UncompressedSize));
    PutU16(out, static_cast<std::uint16_t>(localName.size()));
    PutU16(out, static_cast<std::uint16_t>(e.Extra.size()));
    out.insert(out.end(), localName.begin(), localName.end());
    out.insert(out.end(), e.Extra.begin(), e.Extra.end());
    out.insert(out.end(), e.Data.begin(), e.Data.end());
    if (e.Trailer != Descriptor::None) {
      if (e.Trailer == Descriptor::WithSignature) PutU32(out, 0x08074B50);
      PutU32(out, e.Crc);
      PutU32(out, static_cast<std::uint32_t>(e.Data.size()));
      PutU32(out, e.UncompressedSize);
    }
  }
  const std::uint32_t directoryStart = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    const ZipEntrySpec& e = Entries[i];
    PutU32(out, 0x02014B50);
    PutU16(out, static_cast<std::uint16_t>((e.HostSystem << 8) | 20));
    PutU16(out, 20);
    PutU16(out, e.Flags);
    PutU16(out, e.Method);
    PutU32(out, e.DosDateTime);
    PutU32(out, e.Crc);
    PutU32(out, static_cast<std::uint32_t>(e.Data.size()));
    PutU32(out, e.UncompressedSize);
    PutU16(out, static_cast<std::uint16_t>(e.Name.size()));
    PutU16(out, static_cast<std::uint16_t>(e.Extra.size()));
    PutU16(out, static_cast<std::uint16_t>(e.Comment.size()));
    PutU16(out, 0);
    PutU16(out, 0);
    PutU32(out, e.ExternalAttributes);
    PutU32(out, e.CentralHeaderOffset.value_or(offsets[i]));
    out.insert(out.end(), e.Name.begin(), e.Name.end());
    out.insert(out.end(), e.Extra.begin(), e.Extra.end());
    out.insert(out.end(), e.Comment.begin(), e.Comment.end());
  }
  out.insert(out.end(), Tail.begin(), Tail.end());
  const std::uint32_t directorySize = static_cast<std::uint32_t>(out.size()) - directoryStart;
  PutU32(out, 0x06054B50);
  PutU16(out, 0);
  PutU16(out, 0);
  PutU16(out, static_cast<std::uint16_t>(Entries.size()));
  PutU16(out, static_cast<std::uint16_t>(Entries.size()));
  PutU32(out, directorySize);
  PutU32(out, directoryStart);
  PutU16(out, static_cast<std::uint16_t>(Comment.size()));
  out.insert(out.end(), Comment.begin(), Comment.end());
  return out;
}
