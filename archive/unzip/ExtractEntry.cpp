// The entry extraction driver: reads the local header, prepares the output, runs the decoder of
// the entry's method through a decode session, checks the CRC-32, sets the time stamp and gives
// the output its name, or removes it when the entry failed.
#include "archive/unzip/ExtractEntry.h"

#include <optional>
#include <string>

#include "archive/ByteOrder.h"
#include "archive/unzip.h"
#include "archive/unzip/ArchiveInput.h"
#include "archive/unzip/DecodeSession.h"
#include "archive/unzip/HeldArchive.h"
#include "archive/unzip/OutputTree.h"
#include "archive/unzip/PendingOutput.h"
#include "archive/unzip/WorkingBuffers.h"
#include "platform/Clock.h"
#include "platform/Directory.h"
#include "platform/FileIo.h"
#include "platform/FileTime.h"
#include "platform/PathLimit.h"

namespace archive {

namespace {

StreamState TheStreamState{};
bool ExtractBusy = false;

// The process keeps one set of working buffers, so that an archive of many small entries does
// not allocate for each.
WorkingBuffers ProcessBuffers;

constexpr std::uint16_t DirectoryAttribute = 0x10;

// What the local header says about the entry.
struct LocalEntry {
  std::int64_t DataOffset;
  std::uint32_t DosDateTime;
  std::uint16_t Method;
  std::uint16_t Flags;
  std::int32_t CompressedSize;
  std::int32_t UncompressedSize;
  std::uint32_t Crc;
};

// Where an entry goes: name below the tree, a directory when it ends in '/'.
struct OutputPlace {
  OutputTree& Tree;
  std::string Name;
  std::size_t PathLength;  // of the whole output path, held to the path limit
};

bool IsDirectoryPath(const std::string& path) {
  return !path.empty() && path.back() == platform::PathSeparator;
}

bool SizesDeferred(const LocalEntry& entry) {
  return (entry.Flags & FlagDataDescriptor) && entry.CompressedSize == 0;
}

// Reads and checks the local header through the read-ahead, which then holds the entry's first
// data too; ResultFormatError when it cannot be reached, read in full or has the wrong signature.
ResultCode ReadLocalHeader(StreamState& state, const ArchiveSource& source,
                           std::int32_t headerOffset, std::uint32_t directoryPackedSize,
                           LocalEntry& entry) {
  // Worth reading at once: the header, a name and extra field of usual length, and the data as
  // long as the central directory says it is.
  constexpr std::int64_t UsualNameAndExtra = 512;
  BeginEntryInput(state, source, headerOffset,
                  LocalHeader::Size + UsualNameAndExtra + std::int64_t{directoryPackedSize} +
                      2 * InputBlockSize);
  std::uint8_t header[LocalHeader::Size];
  if (ReadArchive(state, header, LocalHeader::Size) != LocalHeader::Size ||
      ReadU32(header) != LocalHeaderSignature) {
    return ResultFormatError;
  }
  entry.DataOffset = static_cast<std::int64_t>(headerOffset) + LocalHeader::Size +
                     ReadU16(header + LocalHeader::NameLength) +
                     ReadU16(header + LocalHeader::ExtraLength);
  entry.DosDateTime = ReadU32(header + LocalHeader::DosDateTime);
  entry.Method = ReadU16(header + LocalHeader::Method);
  entry.Flags = ReadU16(header + LocalHeader::Flags);
  entry.CompressedSize = static_cast<std::int32_t>(ReadU32(header + LocalHeader::CompressedSize));
  entry.UncompressedSize =
      static_cast<std::int32_t>(ReadU32(header + LocalHeader::UncompressedSize));
  entry.Crc = ReadU32(header + LocalHeader::Crc);
  return ResultOk;
}

// The local header and the data it declares must end where the caller says: before the next
// entry's header or the central directory. Otherwise the entry shares bytes with another one, and
// overlapping entries make a small archive extract to any size.
bool StaysWithinBounds(const LocalEntry& entry, const EntryBounds& bounds) {
  const std::int64_t declared =
      SizesDeferred(entry) ? bounds.DirectoryPackedSize
                           : std::int64_t{static_cast<std::uint32_t>(entry.CompressedSize)};
  return entry.DataOffset + declared <= bounds.DataLimit;
}

// The most output the entry may make: the size its local header declares or, where that defers
// the sizes, the size the central directory records, when the caller knows it.
std::int64_t DeclaredOutputSize(const LocalEntry& entry, const EntryBounds& bounds) {
  if (!SizesDeferred(entry)) return static_cast<std::uint32_t>(entry.UncompressedSize);
  return bounds.DirectoryUnpackedSize ? std::int64_t{*bounds.DirectoryUnpackedSize} : NoOutputLimit;
}

// Sizes left to a data descriptor: flag bit 3 with a compressed size of 0. A stored entry then
// takes the central directory's size, since nothing else says where its data ends; the other
// methods find their own end and get the marker.
void ApplyDeferredSizes(LocalEntry& entry, std::uint32_t directoryPackedSize) {
  if (!SizesDeferred(entry)) return;
  if (entry.Method == Method::Stored) {
    entry.CompressedSize = static_cast<std::int32_t>(directoryPackedSize);
    entry.UncompressedSize = entry.CompressedSize;
  } else {
    entry.CompressedSize = UnknownSize;
    entry.UncompressedSize = UnknownSize;
  }
}

// Reads the local header and decides whether the entry can be decoded at all; on ResultOk the
// decode session is ready to start with what entry and run say.
ResultCode AcceptEntry(StreamState& state, const ArchiveSource& source, std::int32_t headerOffset,
                       const EntryBounds& bounds, LocalEntry& entry, EntryData& run) {
  if (ReadLocalHeader(state, source, headerOffset, bounds.DirectoryPackedSize, entry) != ResultOk ||
      !StaysWithinBounds(entry, bounds)) {
    return ResultFormatError;
  }
  run.OutputLimit = DeclaredOutputSize(entry, bounds);
  ApplyDeferredSizes(entry, bounds.DirectoryPackedSize);
  // The method is tested before the encryption flag.
  if (entry.Method >= 32 || (SupportedMethods() & (1u << entry.Method)) == 0) {
    return ResultNotSupported;
  }
  if (entry.Flags & FlagEncrypted) return ResultEncrypted;
  run.DataOffset = entry.DataOffset;
  run.CompressedSize = entry.CompressedSize;
  run.UncompressedSize = entry.UncompressedSize;
  run.Flags = entry.Flags;
  run.Span = bounds.DataLimit - entry.DataOffset;
  return ResultOk;
}

// Makes the directories of a directory entry, or the pending file of any other entry with the
// levels above it. ResultWriteError when a level is a link or no directory, or cannot be made.
ResultCode PrepareOutput(const OutputPlace& place, const platform::FileIdentity& archive,
                         PendingOutput& output) {
  if (place.PathLength > platform::PathLimit) return ResultWriteError;
  std::string leaf;
  const platform::DirectoryHandle directory = place.Tree.DirectoryOf(place.Name, leaf);
  if (directory == platform::NoDirectory) return ResultWriteError;
  if (IsDirectoryPath(place.Name)) return ResultOk;
  return output.Create(directory, leaf, archive);
}

// Decodes into the pending output and checks the CRC-32, against the data descriptor's where the
// entry has one. The pending output is removed when the entry failed.
ResultCode DecodeAndCheck(StreamState& state, const LocalEntry& entry, const EntryData& run,
                          PendingOutput& output) {
  StartDecoding(state, run, OutputSink::ToFile(output.File()));
  const DecodeOutcome outcome = FinishDecoding(state, DecodeEntryData(state, entry.Method));
  if (outcome.Result != ResultOk) return outcome.Result;
  const std::uint32_t expectedCrc =
      entry.Flags & FlagDataDescriptor ? ReadDescriptorCrc(state, entry.Method) : entry.Crc;
  return expectedCrc == outcome.Crc ? ResultOk : ResultCrcError;
}

// Extracts with the state claimed.
ResultCode ExtractClaimed(StreamState& state, HeldArchive& archive, const OutputPlace& place,
                          std::uint16_t attributes, std::int32_t headerOffset,
                          const EntryBounds& bounds) {
  if (!archive.Refresh()) return ResultReadError;
  LocalEntry entry{};
  EntryData run;
  const ArchiveSource source = ArchiveSource::FromFile(archive.Handle(), archive.Contents());
  const ResultCode accepted = AcceptEntry(state, source, headerOffset, bounds, entry, run);
  if (accepted != ResultOk) return accepted;

  PendingOutput output;
  const ResultCode prepared = PrepareOutput(place, archive.Identity(), output);
  if (prepared != ResultOk || IsDirectoryPath(place.Name)) return prepared;

  PumpMessages(state);
  const ResultCode result = DecodeAndCheck(state, entry, run, output);
  state.ArchiveFile = state.OutputFile = platform::NoFile;  // both belong to their owners
  if (result != ResultOk) return result;
  // Time and attributes go onto our own open file, before it takes the entry's name.
  SetOutputTime(output.File(), entry.DosDateTime);
  SetAttributes(output.File(), attributes);
  return output.Commit() ? ResultOk : ResultWriteError;
}

// Claims the stream state for one call and gives it back on every return. A call that goes
// ahead over a stale mark runs inside the extraction that set it (from its message pump), so
// that extraction's state is put back afterwards and it goes on undisturbed.
class BusyClaim {
 public:
  explicit BusyClaim(StreamState& state) : State(state) {
    if (ExtractBusy) Saved.emplace(state);
    ExtractBusy = true;
  }
  ~BusyClaim() {
    if (Saved) {
      const std::uint32_t lastPump = State.LastPumpTick;
      State = *Saved;
      State.LastPumpTick = lastPump;
    } else {
      ExtractBusy = false;
    }
  }
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;

  // True for a call that runs inside another extraction; it must not touch that one's buffers.
  bool IsNested() const { return Saved.has_value(); }

 private:
  StreamState& State;
  std::optional<StreamState> Saved;  // the state of the extraction this call runs inside
};

bool BusyMarkIsLive(const StreamState& state) {
  if (!ExtractBusy) return false;
  // Modulo 2^32, so that a wrap of the tick count does not matter; a mark with no pump since
  // program start never counts as stale.
  return state.LastPumpTick == 0 ||
         static_cast<std::uint32_t>(platform::TickCount() - state.LastPumpTick) <= StaleBusyMs;
}

// Claims the state, lends it the working buffers and extracts.
ResultCode ExtractInto(HeldArchive& archive, const OutputPlace& place, std::uint16_t attributes,
                       std::int32_t headerOffset, const EntryBounds& bounds) {
  StreamState& state = TheStreamState;
  if (BusyMarkIsLive(state)) return ResultBusy;
  BusyClaim claim(state);
  WorkingBuffers nestedBuffers;
  WorkingBuffers& buffers = claim.IsNested() ? nestedBuffers : ProcessBuffers;
  // Out of memory is treated like unreadable input.
  if (!buffers.Allocate()) return ResultReadError;
  buffers.LendTo(state);
  return ExtractClaimed(state, archive, place, attributes, headerOffset, bounds);
}

}  // namespace

bool IsExtractBusy() {
  return ExtractBusy;
}

std::uint32_t SupportedMethods() {
  return SupportedMethodMask;
}

ResultCode ExtractEntry(const std::string& archivePath, const std::string& outputPath,
                        std::uint16_t attributes, std::int32_t headerOffset,
                        std::uint32_t directoryPackedSize) {
  std::string path = outputPath;
  if ((attributes & DirectoryAttribute) && !path.empty() && !IsDirectoryPath(path)) {
    path += platform::PathSeparator;
  }
  // No level of the path is trusted to be a link: the walk starts at the root, or at the current
  // directory for a relative path.
  const bool absolute = platform::IsAbsolutePath(path);
  OutputTree tree(absolute ? std::string(1, platform::PathSeparator) : std::string("."));
  HeldArchive archive(archivePath);
  return ExtractInto(archive, OutputPlace{tree, path, path.size()}, attributes, headerOffset,
                     EntryBounds{directoryPackedSize, {}});
}

ResultCode ExtractEntry(HeldArchive& archive, OutputTree& tree, const std::string& targetPath,
                        const std::string& name, std::uint16_t attributes,
                        std::int32_t headerOffset, const EntryBounds& bounds) {
  // The batch's output path is the target, a separator and the name: a name that is empty or
  // ends in '/' makes it a directory path.
  std::string path = name;
  if (path.empty() || ((attributes & DirectoryAttribute) && !IsDirectoryPath(path))) {
    path += platform::PathSeparator;
  }
  return ExtractInto(archive, OutputPlace{tree, path, targetPath.size() + 1 + name.size()},
                     attributes, headerOffset, bounds);
}

std::uint32_t ReadDescriptorCrc(StreamState& state, std::uint16_t method) {
  if (method == Method::Stored) {
    // The stored copy read its bytes past the input buffer: start the bit input afresh at the
    // archive position just behind them.
    ResetBitInput(state);
    state.WindowPos = 0;
  } else {
    DumpBits(state, state.Bits.BitCount & 7);  // the descriptor starts on a byte boundary
  }
  auto read32 = [&state] {
    NeedBits(state, 16);
    std::uint32_t value = state.Bits.BitBuffer & 0xFFFF;
    DumpBits(state, 16);
    NeedBits(state, 16);
    value |= (state.Bits.BitBuffer & 0xFFFF) << 16;
    DumpBits(state, 16);
    return value;
  };
  const std::uint32_t first = read32();
  return first == DescriptorSignature ? read32() : first;
}

void SetOutputTime(platform::FileHandle file, std::uint32_t dosDateTime) {
  const DosDateTimeParts parts = DecodeDosDateTime(dosDateTime);
  if (!IsValidDate(parts.Year, parts.Month, parts.Day) ||
      !IsValidTime(parts.Hour, parts.Minute, parts.Second)) {
    return;
  }
  platform::SetLastWriteTime(file, platform::LocalTime{parts.Year, parts.Month, parts.Day,
                                                       parts.Hour, parts.Minute, parts.Second});
}

void SetAttributes(platform::FileHandle file, std::uint16_t attributes) {
  platform::SetFileAttributes(file, attributes);
}

}  // namespace archive
