#include "testkit/ZipBuilder.h"

#include <stdexcept>

#include "testkit/ZipReader.h"

using namespace archive;

namespace {

// "Version needed to extract" of every record: 2.0, which brought deflate and directories.
constexpr std::uint16_t VersionNeeded = 20;

std::uint16_t Length16(std::size_t length) {
  return static_cast<std::uint16_t>(length);
}

void Append(Bytes& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void Append(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// The fixed part of a record, from start to the end of out, must have the size of the engine's
// layout (archive/packdefs.h).
void CheckFixedPart(const Bytes& out, std::size_t start, int size, const char* record) {
  if (out.size() - start != static_cast<std::size_t>(size)) {
    throw std::logic_error(std::string(record) + " written at a size the engine does not read");
  }
}

std::uint32_t DataSize(const ZipEntrySpec& e) {
  return static_cast<std::uint32_t>(e.Data.size());
}

// Local file header, name and extra field, then the data and the descriptor behind it.
void PutLocalRecord(Bytes& out, const ZipEntrySpec& e) {
  const std::string& name = e.LocalName ? *e.LocalName : e.Name;
  const std::size_t start = out.size();
  PutU32(out, LocalHeaderSignature);                                  // signature
  PutU16(out, VersionNeeded);                                         // version needed to extract
  PutU16(out, e.LocalFlags.value_or(e.Flags));                        // general purpose flags
  PutU16(out, e.LocalMethod.value_or(e.Method));                      // compression method
  PutU32(out, e.DosDateTime);                                         // time, then date
  PutU32(out, e.LocalCrc.value_or(e.Crc));                            // CRC-32
  PutU32(out, e.LocalCompressedSize.value_or(DataSize(e)));           // compressed size
  PutU32(out, e.LocalUncompressedSize.value_or(e.UncompressedSize));  // uncompressed size
  PutU16(out, Length16(name.size()));                                 // name length
  PutU16(out, Length16(e.LocalExtra.value_or(e.Extra).size()));       // extra field length
  CheckFixedPart(out, start, LocalHeader::Size, "local header");
  Append(out, name);
  Append(out, e.LocalExtra.value_or(e.Extra));
  Append(out, e.Data);
  if (e.Trailer == Descriptor::None) return;
  // The data descriptor, its signature optional.
  if (e.Trailer == Descriptor::WithSignature) PutU32(out, DescriptorSignature);
  PutU32(out, e.Crc);               // CRC-32
  PutU32(out, DataSize(e));         // compressed size
  PutU32(out, e.UncompressedSize);  // uncompressed size
}

// Central directory file header, then name, extra field and comment.
void PutCentralRecord(Bytes& out, const ZipEntrySpec& e, std::uint32_t localHeaderOffset) {
  // Version made by: the host system in the high byte, the version of the format in the low.
  const auto madeBy = static_cast<std::uint16_t>(e.HostSystem << 8 | VersionNeeded);
  const std::size_t start = out.size();
  PutU32(out, CentralHeaderSignature);                             // signature
  PutU16(out, madeBy);                                             // version made by
  PutU16(out, VersionNeeded);                                      // version needed to extract
  PutU16(out, e.Flags);                                            // general purpose flags
  PutU16(out, e.Method);                                           // compression method
  PutU32(out, e.DosDateTime);                                      // time, then date
  PutU32(out, e.Crc);                                              // CRC-32
  PutU32(out, e.CentralCompressedSize.value_or(DataSize(e)));      // compressed size
  PutU32(out, e.UncompressedSize);                                 // uncompressed size
  PutU16(out, Length16(e.Name.size()));                            // name length
  PutU16(out, Length16(e.Extra.size()));                           // extra field length
  PutU16(out, Length16(e.Comment.size()));                         // comment length
  PutU16(out, 0);                                                  // disk where the entry starts
  PutU16(out, 0);                                                  // internal attributes
  PutU32(out, e.ExternalAttributes);                               // external attributes
  PutU32(out, e.CentralHeaderOffset.value_or(localHeaderOffset));  // local header offset
  CheckFixedPart(out, start, CentralHeader::Size, "central header");
  Append(out, e.Name);
  Append(out, e.Extra);
  Append(out, e.Comment);
}

// End of central directory record, then the archive comment. The entry counts are 16-bit
// fields: beyond 65535 entries they wrap, as the writers of such archives leave them.
void PutEndRecord(Bytes& out, std::size_t entries, std::uint32_t directoryStart,
                  std::uint32_t directorySize, const Bytes& comment) {
  const std::size_t start = out.size();
  PutU32(out, EndRecordSignature);        // signature
  PutU16(out, 0);                         // number of this disk
  PutU16(out, 0);                         // disk where the directory starts
  PutU16(out, Length16(entries));         // entries on this disk
  PutU16(out, Length16(entries));         // entries in all
  PutU32(out, directorySize);             // size of the directory
  PutU32(out, directoryStart);            // offset of the directory
  PutU16(out, Length16(comment.size()));  // comment length
  CheckFixedPart(out, start, EndRecord::Size, "end record");
  Append(out, comment);
}

// ZIP64 end of central directory record, then its locator.
void PutZip64End(Bytes& out, std::size_t entries, std::uint64_t directoryStart,
                 std::uint64_t directorySize, const Zip64EndSpec& spec) {
  const std::uint64_t recordAt = out.size();
  const std::size_t start = out.size();
  PutU32(out, Zip64EndRecordSignature);                        // signature
  PutU64(out, Zip64EndRecord::Size - 12);                      // size of the rest of it
  PutU16(out, 45);                                             // version made by: 4.5
  PutU16(out, 45);                                             // version needed
  PutU32(out, spec.ThisDisk);                                  // number of this disk
  PutU32(out, spec.ThisDisk);                                  // disk of the directory
  PutU64(out, entries);                                        // entries on this disk
  PutU64(out, entries);                                        // entries in all
  PutU64(out, spec.DirectorySize.value_or(directorySize));     // size of the directory
  PutU64(out, spec.DirectoryOffset.value_or(directoryStart));  // offset of the directory
  CheckFixedPart(out, start, Zip64EndRecord::Size, "ZIP64 end record");
  const std::size_t locator = out.size();
  PutU32(out, Zip64LocatorSignature);                  // signature
  PutU32(out, spec.ThisDisk);                          // disk of the ZIP64 end record
  PutU64(out, spec.LocatorTarget.value_or(recordAt));  // where it starts
  PutU32(out, spec.ThisDisk + 1);                      // number of disks
  CheckFixedPart(out, locator, Zip64Locator::Size, "ZIP64 locator");
}

}  // namespace

Bytes Zip64Block(std::initializer_list<std::uint64_t> values) {
  Bytes block;
  PutU16(block, 0x0001);                                         // block id: ZIP64
  PutU16(block, static_cast<std::uint16_t>(8 * values.size()));  // data size
  for (const std::uint64_t value : values)
    PutU64(block, value);
  return block;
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
  const ZipEntry found = FindZipEntry(archivePath, name);
  ZipEntrySpec entry;
  entry.Name = name;
  entry.Data = found.Data;
  entry.UncompressedSize = static_cast<std::uint32_t>(found.UncompressedSize);
  entry.Crc = found.Crc;
  entry.Method = found.Method;
  entry.Flags = static_cast<std::uint16_t>(found.Flags & ~FlagDataDescriptor);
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

ZipBuilder& ZipBuilder::Add(const std::vector<ZipEntrySpec>& entries) {
  Entries.insert(Entries.end(), entries.begin(), entries.end());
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

ZipBuilder& ZipBuilder::Zip64End(const Zip64EndSpec& end) {
  Zip64 = end;
  return *this;
}

Bytes ZipBuilder::LocalRecords(std::vector<std::uint32_t>& offsets) const {
  Bytes out = Stub;
  offsets.clear();
  for (const ZipEntrySpec& e : Entries) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    if (!e.CentralOnly) PutLocalRecord(out, e);
  }
  return out;
}

std::vector<std::uint32_t> ZipBuilder::LocalHeaderOffsets() const {
  std::vector<std::uint32_t> offsets;
  LocalRecords(offsets);
  return offsets;
}

Bytes ZipBuilder::Build() const {
  std::vector<std::uint32_t> offsets;
  Bytes out = LocalRecords(offsets);
  const auto directoryStart = static_cast<std::uint32_t>(out.size());
  std::size_t records = 0;
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    if (Entries[i].LocalOnly) continue;
    PutCentralRecord(out, Entries[i], offsets[i]);
    ++records;
  }
  Append(out, Tail);
  const auto directorySize = static_cast<std::uint32_t>(out.size() - directoryStart);
  if (Zip64) {
    PutZip64End(out, records, directoryStart, directorySize, *Zip64);
    PutEndRecord(out, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, Comment);
  } else {
    PutEndRecord(out, records, directoryStart, directorySize, Comment);
  }
  return out;
}
