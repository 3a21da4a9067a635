// The entry extraction driver's public face: one archive entry into one output file.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "archive/ExtraField.h"
#include "archive/packdefs.h"
#include "platform/FileIo.h"

namespace archive {

class ArchivePasswords;
class HeldArchive;
class OutputTree;

// The bytes of an archive that other entries and the central directory claim (EntryLimits).
class ClaimedBytes {
 public:
  virtual ~ClaimedBytes() = default;
  // The first offset in [from, to) that something else claims; to when nothing there is claimed.
  virtual std::int64_t FirstClaimed(std::int64_t from, std::int64_t to) = 0;
};

// What the caller knows of an entry beyond its local header, from the central directory.
struct EntryBounds {
  // The compressed size the central directory records: used for an entry whose local header
  // leaves its sizes to a data descriptor (stored, shrunk, reduced and imploded entries cannot
  // tell their end otherwise), and to check where such an entry's data ends.
  std::uint64_t DirectoryPackedSize = 0;
  // The uncompressed size the central directory records, when known: the most output an entry
  // whose local header defers its sizes may make.
  std::optional<std::uint64_t> DirectoryUnpackedSize;
  // What the other entries and the directory claim, which this entry's header and data may not
  // reach into; null: nothing. Stored data, which ends only where its size says, must leave the
  // claimed bytes alone as it is declared; a stream that ends itself may be declared longer, as
  // long as it really ends before them (its input stops a little behind them).
  ClaimedBytes* Claims = nullptr;
  // The type and permission bits of an entry made on Unix, 0 for other hosts: the output gets
  // the permission bits (less the umask), and a symbolic link is made as one where it is safe.
  std::uint32_t UnixMode = 0;
  // The modification time of the central record's extra field: the output's time where the
  // local header's extra field has none (some tools write exact times in the directory only).
  std::optional<ExactTime> DirectoryTime;
  // The entry is known by its local header alone (a walk over the local headers): where the
  // header leaves the sizes to a descriptor, there is no directory to take them from.
  bool LocalHeaderOnly = false;
};

// Where an entry's bytes ended, for a walk from one local header to the next.
struct EntryExtent {
  std::int64_t DataEnd = -1;     // the first byte behind the entry's data; -1 while not known
  bool Descriptor = false;       // a data descriptor follows the data (flag bit 3)
  bool Zip64 = false;            // the local header holds a ZIP64 block: so may the descriptor
  std::int64_t DataSize = 0;     // the data's size, as the descriptor records it
  std::int64_t OutputSize = -1;  // the bytes the data decoded to, where it was decoded
};

// Extracts the entry whose local header lies at headerOffset in the archive into outputPath,
// or makes the directories of a directory entry (a path ending in '/', or attributes with the
// directory bit 0x10). Method, flags, sizes, CRC-32 and time come from the local header;
// directoryPackedSize, the compressed size the central directory records, is used only for a
// stored entry whose local header leaves its sizes to a data descriptor.
//
// The output is written to a new file beside its place and takes its name only once the entry
// has been checked, replacing what stood there: a failed entry leaves no file behind and an
// existing file of that name as it was. No level of outputPath may be a symbolic link. Output
// beyond the declared uncompressed size stops the entry with ResultFormatError. The archive
// itself is never replaced. Only one extraction runs at a time: a second call made meanwhile
// (from the message pump) gets ResultBusy.
ResultCode ExtractEntry(const std::string& archivePath, const std::string& outputPath,
                        std::uint16_t attributes, std::int64_t headerOffset,
                        std::uint64_t directoryPackedSize = 0);

// The same for the batch, over an archive it holds open for all its entries: the output is name
// below tree, whose root is the target directory at targetPath (links in the target's own path
// are followed, below it none); an empty name or one ending in '/' is a directory entry. bounds
// keep the entry to its own bytes of the archive. passwords, when given, is the archive's password
// for its encrypted entries (traditional PKWARE and WinZip AES); without it they fail with
// ResultEncrypted, as they do with the form above. extent, when given, receives where the entry's
// data ended, where that can be told (also of an entry that failed).
ResultCode ExtractEntry(HeldArchive& archive, OutputTree& tree, const std::string& targetPath,
                        const std::string& name, std::uint16_t attributes,
                        std::int64_t headerOffset, const EntryBounds& bounds,
                        ArchivePasswords* passwords = nullptr, EntryExtent* extent = nullptr);

// Decodes the entry whose local header lies at headerOffset without writing it anywhere, to find
// where its data ends (the listing of an archive without a directory). The result is the
// entry's as extraction would have it, with ResultEncrypted for an encrypted entry.
ResultCode MeasureEntry(HeldArchive& archive, std::int64_t headerOffset, const EntryBounds& bounds,
                        EntryExtent& extent);

// Decodes the entry whose local header lies at headerOffset and checks it as extraction does
// (CRC-32, authentication code, bounds), with the archive's password where it is encrypted, but
// makes no file: its bytes go nowhere (a test of the archive), to into (standard output) as they
// come, or into memory. Bytes handed out before the check fails stay handed out. The result is
// the entry's as extraction would have it; extent, when given, learns where its data ended.
ResultCode TestEntry(HeldArchive& archive, std::int64_t headerOffset, const EntryBounds& bounds,
                     ArchivePasswords* passwords, EntryExtent* extent = nullptr,
                     platform::FileHandle into = platform::NoFile,
                     std::vector<std::uint8_t>* memory = nullptr);

// Bit m set: method m, below 32, is supported (stored, shrunk, reduced 1-4, imploded, deflated,
// Deflate64, bzip2, LZMA, zstd under its first number 20).
std::uint32_t SupportedMethods();

// Whether the method has a decoder, for every method number: those of SupportedMethods, zstd (93)
// and xz (95). Every other method is refused with ResultNotSupported.
bool IsSupportedMethod(std::uint16_t method);

}  // namespace archive
