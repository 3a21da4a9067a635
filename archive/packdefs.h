// Records, layouts and result codes that the archive units share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "archive/ExtraField.h"
#include "archive/names/CodePages.h"
#include "platform/FileIo.h"
#include "platform/PathLimit.h"

namespace archive {

// Result of extracting one entry, returned by the driver and by every decoder.
enum ResultCode : std::int32_t {
  ResultBusy = -1,         // another extraction is running; nothing was done
  ResultOk = 0,            // the file was written and its CRC-32 matched, or the directories made
  ResultCrcError = 1,      // the CRC-32 of the written data differs; the output was deleted
  ResultWriteError = 2,    // the output cannot be created or written
  ResultReadError = 3,     // the archive cannot be opened, or the entry's data ran out
  ResultFormatError = 4,   // the local header is unreachable or wrong, or the data is invalid
  ResultNotSupported = 6,  // the compression method is not supported
  ResultEncrypted = 7,     // the entry is encrypted
};

// Stands in both sizes when a local header leaves them to a data descriptor: 2^31 - 1 - 100,
// large enough that the input's size rule never ends such an entry.
inline constexpr std::int32_t UnknownSize = 0x7FFFFF9B;

// Compression methods, as the method field of the headers numbers them.
namespace Method {
inline constexpr std::uint16_t Stored = 0;
inline constexpr std::uint16_t Shrunk = 1;
inline constexpr std::uint16_t ReducedFactor1 = 2;  // reduced with compression factors 1 to 4:
inline constexpr std::uint16_t ReducedFactor4 = 5;  // methods 2 to 5
inline constexpr std::uint16_t Imploded = 6;
inline constexpr std::uint16_t Deflated = 8;
inline constexpr std::uint16_t Deflate64 = 9;  // deflate with a 64 KB window
inline constexpr std::uint16_t Bzip2 = 12;
inline constexpr std::uint16_t Lzma = 14;            // LZMA1 behind a small header of its own
inline constexpr std::uint16_t ZstdDeprecated = 20;  // zstd's first number, replaced by 93
inline constexpr std::uint16_t Zstd = 93;
inline constexpr std::uint16_t Xz = 95;
inline constexpr std::uint16_t Ppmd = 98;       // PPMd variant H: not supported
inline constexpr std::uint16_t WinZipAes = 99;  // AES-encrypted; the real method in block 0x9901
}  // namespace Method

// Host systems, the high byte of "version made by" in a central record.
namespace Host {
inline constexpr std::uint8_t MsDos = 0;  // FAT file systems
inline constexpr std::uint8_t Unix = 3;
inline constexpr std::uint8_t Hpfs = 6;  // OS/2
inline constexpr std::uint8_t Ntfs = 11;
inline constexpr std::uint8_t Vfat = 14;
}  // namespace Host

// General purpose flag bits.
inline constexpr std::uint16_t FlagEncrypted = 0x0001;
inline constexpr std::uint16_t FlagImplode8KDictionary = 0x0002;
inline constexpr std::uint16_t FlagImplodeLiteralTree = 0x0004;
inline constexpr std::uint16_t FlagLzmaEndMarker = 0x0002;  // LZMA data ends with its marker
inline constexpr std::uint16_t FlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t FlagStrongEncryption = 0x0040;
inline constexpr std::uint16_t FlagUtf8Name = 0x0800;

// Record signatures as little-endian 32-bit values ("PK" and two digits).
inline constexpr std::uint32_t LocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t CentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t EndRecordSignature = 0x06054B50;
inline constexpr std::uint32_t DescriptorSignature = 0x08074B50;

// Local file header: fixed part, then name, extra field and the entry's data.
namespace LocalHeader {
inline constexpr int Size = 30;
inline constexpr int Flags = 6;
inline constexpr int Method = 8;
inline constexpr int DosDateTime = 10;  // time, then date: one 32-bit value
inline constexpr int Crc = 14;
inline constexpr int CompressedSize = 18;
inline constexpr int UncompressedSize = 22;
inline constexpr int NameLength = 26;
inline constexpr int ExtraLength = 28;
}  // namespace LocalHeader

// Central directory file header: fixed part, then name, extra field and comment.
namespace CentralHeader {
inline constexpr int Size = 46;
inline constexpr int HostSystem = 5;  // high byte of "version made by"
inline constexpr int Flags = 8;
inline constexpr int Method = 10;
inline constexpr int DosDateTime = 12;
inline constexpr int Crc = 16;
inline constexpr int PackedSize = 20;
inline constexpr int UnpackedSize = 24;
inline constexpr int NameLength = 28;
inline constexpr int ExtraLength = 30;
inline constexpr int CommentLength = 32;
inline constexpr int DiskNumberStart = 34;  // the disk (part) on which the local header lies
inline constexpr int ExternalAttributes = 38;
inline constexpr int LocalHeaderOffset = 42;
}  // namespace CentralHeader

// One block of an extra field (local or central): header id, data size, then that many bytes of
// data. An extra field is a run of such blocks.
namespace ExtraBlock {
inline constexpr int HeaderSize = 4;
inline constexpr int Id = 0;
inline constexpr int DataSize = 2;
}  // namespace ExtraBlock

// End of central directory record: fixed part, then the archive comment.
namespace EndRecord {
inline constexpr int Size = 22;
inline constexpr int ThisDisk = 4;       // the number of the disk (part) that holds the record
inline constexpr int DirectoryDisk = 6;  // the disk on which the central directory starts
inline constexpr int DirectorySize = 12;
inline constexpr int DirectoryOffset = 16;
inline constexpr int CommentLength = 20;
}  // namespace EndRecord

// ZIP64 end of central directory locator: right in front of the end record when the archive has
// a ZIP64 end record.
inline constexpr std::uint32_t Zip64LocatorSignature = 0x07064B50;
namespace Zip64Locator {
inline constexpr int Size = 20;
inline constexpr int EndRecordDisk = 4;    // 4 bytes: the disk that holds the ZIP64 end record
inline constexpr int EndRecordOffset = 8;  // 8 bytes: where the ZIP64 end record starts
}  // namespace Zip64Locator

// ZIP64 end of central directory record: the directory's size and offset at 64 bits, for
// archives of 4 GiB or more or of more than 65535 entries (or written by a streaming writer).
inline constexpr std::uint32_t Zip64EndRecordSignature = 0x06064B50;
namespace Zip64EndRecord {
inline constexpr int Size = 56;             // without the extensible data that may follow
inline constexpr int ThisDisk = 16;         // 4 bytes: the disk that holds the record
inline constexpr int DirectoryDisk = 20;    // 4 bytes: the disk on which the directory starts
inline constexpr int DirectorySize = 40;    // 8 bytes
inline constexpr int DirectoryOffset = 48;  // 8 bytes
}  // namespace Zip64EndRecord

// How a walk over the central directory ended.
enum class WalkEnd : std::uint8_t {
  Walking,       // not ended yet
  EndSignature,  // the end record's signature was reached: every entry was handed out
  BadRecord,     // a record was bad, did not fit or could not be read: entries may be missing
};

class ArchiveParts;

// A walk over an archive's central directory, owned by the caller and value-initialised before
// OpenZipDirectory. The entry fields are valid only after a result of 0.
struct ZipDirCursor {
  // Directory buffer
  std::uint8_t* Buffer;      // the whole directory, or a window of it; null while closed
  std::uint16_t BufferSize;  // bytes the buffer stands for; DirectoryCap means capped mode
  std::uint16_t Position;    // offset in Buffer of the next central record
  std::uint16_t FilledSize;  // bytes of Buffer that reads have filled (less after a short refill)
  std::shared_ptr<ArchiveParts> Archive;  // the archive, held in capped mode only
  std::int64_t ReadPosition;              // where the next refill of a capped walk reads
  WalkEnd End;                            // how the walk ended
  std::uint64_t DirectoryOffset;          // where the central directory starts in the file
  std::int64_t OffsetShift;  // added to every local header offset: the bytes of whatever
                             // precedes the archive in the file (a stub, a script) that the
                             // archive's own offsets do not count, less the bytes missing at
                             // its front
  std::shared_ptr<ArchiveParts> Disks;  // a split archive, whose parts the records' disk
                                        // numbers name; null: one part, whatever they say
  NameEncoding NamePage;  // the code page of the names that need one, decided when it opens

  // Current entry
  std::uint32_t DosDateTime;              // time in the low 16 bits, date in the high 16 bits
  std::uint64_t UnpackedSize;             // uncompressed size (from the ZIP64 block where needed)
  std::uint64_t PackedSize;               // compressed size (likewise)
  std::uint64_t LocalHeaderOffset;        // offset of the local header from the start of the file
  std::uint64_t RecordedHeaderOffset;     // the same as the record gives it, before OffsetShift
  std::uint32_t Crc;                      // CRC-32 of the entry's data
  char Name[platform::PathLimit + 1];     // UTF-8, '/' separators, NUL-terminated
  std::uint16_t Method;                   // compression method
  std::uint16_t Attributes;               // DOS attribute byte, or 0 for other host systems
  std::uint16_t Flags;                    // general purpose bit flags
  std::uint32_t UnixMode;                 // file type and permission bits of an entry made on
                                          // Unix, 0 for other host systems
  std::optional<ExactTime> ModifiedTime;  // from the extra field, where it has one
  std::uint16_t AesKeyBits;               // 128, 192 or 256 for WinZip AES; 0 without its block
  std::uint16_t AesMethod;                // the method of the data inside the AES encryption
};

}  // namespace archive
