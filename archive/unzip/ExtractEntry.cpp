// The entry extraction driver: reads the local header, creates the output, runs the decoder of
// the entry's method, checks the CRC-32, sets the time stamp and gives the output its name, or
// removes it when the entry failed.
#include "archive/unzip/ExtractEntry.h"

#include <string>

#include "archive/ByteOrder.h"
#include "archive/unzip.h"
#include "archive/unzip/ArchiveInput.h"
#include "archive/unzip/Decoders.h"
#include "archive/unzip/OutputTree.h"
#include "archive/unzip/PendingOutput.h"
#include "archive/unzip/WorkingBuffers.h"
#include "platform/Clock.h"
#include "platform/Directory.h"
#include "platform/FileIo.h"
#include "platform/FileTime.h"
#include "platform/PathLimit.h"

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

// Reads and checks the local header through the read-ahead, which then holds the entry's first
// data too; ResultFormatError when it cannot be reached, read in full or has the wrong signature.
ResultCode ReadLocalHeader(StreamState& state, std::int32_t headerOffset,
                           std::uint32_t directoryPackedSize, LocalEntry& entry) {
  // Worth reading at once: the header, a name and extra field of usual length, and the data as
  // long as the central directory says it is.
  constexpr std::int64_t UsualNameAndExtra = 512;
  BeginArchiveInput(state, headerOffset,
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

bool IsDirectoryPath(const std::string& path) {
  return !path.empty() && path.back() == platform::PathSeparator;
}

bool SizesDeferred(const LocalEntry& entry) {
  return (entry.Flags & FlagDataDescriptor) && entry.CompressedSize == 0;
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
  if (entry.Method == 0) {
    entry.CompressedSize = static_cast<std::int32_t>(directoryPackedSize);
    entry.UncompressedSize = entry.CompressedSize;
  } else {
    entry.CompressedSize = UnknownSize;
    entry.UncompressedSize = UnknownSize;
  }
}

// Claims the stream state for one call and gives it back on every return. A call that goes
// ahead over a stale mark runs inside the extraction that set it (from its message pump), so
// that extraction's state is put back afterwards and it goes on undisturbed.
class BusyClaim {
 public:
  explicit BusyClaim(StreamState& state) : State(state) {
    if (ExtractBusy) {
      Nested = true;
      Saved = state;
    }
    ExtractBusy = true;
  }
  ~BusyClaim() {
    if (Nested) {
      const std::uint32_t lastPump = State.LastPumpTick;
      State = Saved;
      State.LastPumpTick = lastPump;
    } else {
      ExtractBusy = false;
    }
  }
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;

  // True for a call that runs inside another extraction; it must not touch that one's buffers.
  bool IsNested() const { return Nested; }

 private:
  StreamState& State;
  StreamState Saved{};
  bool Nested = false;
};

bool BusyMarkIsLive(const StreamState& state) {
  if (!ExtractBusy) return false;
  // Modulo 2^32, so that a wrap of the tick count does not matter; a mark with no pump since
  // program start never counts as stale.
  return state.LastPumpTick == 0 ||
         static_cast<std::uint32_t>(platform::TickCount() - state.LastPumpTick) <= StaleBusyMs;
}

// Where an entry goes: name below the tree, a directory when it ends in '/'.
struct OutputPlace {
  OutputTree& Tree;
  std::string Name;
  std::size_t PathLength;  // of the whole output path, held to the path limit
};

// Makes the directories of a directory entry, or the pending file of any other entry with the
// levels above it. ResultWriteError when a level is a link or no directory, or cannot be made.
ResultCode PrepareOutput(const OutputPlace& place, const platform::FileIdentity& archive,
                         PendingOutput& output) {
  std::string leaf;
  const platform::DirectoryHandle directory = place.Tree.DirectoryOf(place.Name, leaf);
  if (directory == platform::NoDirectory) return ResultWriteError;
  if (IsDirectoryPath(place.Name)) return ResultOk;
  return output.Create(directory, leaf, archive);
}

// Opens the archive and runs the decoder; the caller has claimed the state.
ResultCode ExtractClaimed(StreamState& state, const std::string& archivePath,
                          const OutputPlace& place, std::uint16_t attributes,
                          std::int32_t headerOffset, const EntryBounds& bounds) {
  platform::FileIdentity archive{};
  state.ArchiveFile = platform::OpenReadOnly(archivePath, &archive);
  if (state.ArchiveFile == platform::NoFile) return ResultReadError;
  struct ArchiveCloser {
    platform::FileHandle& File;
    ~ArchiveCloser() { platform::CloseFile(File); }
  } closeArchive{state.ArchiveFile};

  LocalEntry entry{};
  if (ReadLocalHeader(state, headerOffset, bounds.DirectoryPackedSize, entry) != ResultOk ||
      !StaysWithinBounds(entry, bounds)) {
    return ResultFormatError;
  }
  const std::int64_t outputLimit = DeclaredOutputSize(entry, bounds);
  ApplyDeferredSizes(entry, bounds.DirectoryPackedSize);
  // The method is tested before the encryption flag.
  if (entry.Method >= 32 || (SupportedMethods() & (1u << entry.Method)) == 0) {
    return ResultNotSupported;
  }
  if (entry.Flags & FlagEncrypted) return ResultEncrypted;
  state.CompressedSize = entry.CompressedSize;
  state.UncompressedSize = entry.UncompressedSize;
  state.EntryFlags = entry.Flags;
  state.BytesRead = 0;
  StartEntryData(state, entry.DataOffset, bounds.DataLimit - entry.DataOffset);

  if (place.PathLength > platform::PathLimit) return ResultWriteError;
  PendingOutput output;
  const ResultCode prepared = PrepareOutput(place, archive, output);
  if (prepared != ResultOk || IsDirectoryPath(place.Name)) return prepared;
  state.OutputFile = output.File();

  state.InputExhausted = false;
  PumpMessages(state);
  state.RunningCrc = 0xFFFFFFFF;
  BeginOutput(state, outputLimit);

  ResultCode result = DecodeEntryData(state, entry.Method);
  // Output flushed counts as written: had its write failed at the flush, the decoder would have
  // stopped there with ResultWriteError.
  if (!FinishOutput(state)) result = ResultWriteError;
  // More output than the entry declares is a lie about the entry, not a failing disk.
  if (state.OutputOverrun) result = ResultFormatError;
  std::uint32_t expectedCrc = entry.Crc;
  if (result == ResultOk && (entry.Flags & FlagDataDescriptor)) {
    expectedCrc = ReadDescriptorCrc(state, entry.Method);
  }
  state.RunningCrc = ~state.RunningCrc;
  platform::CloseFile(state.ArchiveFile);
  state.OutputFile = platform::NoFile;  // the pending output owns it

  if (result == ResultOk && expectedCrc != state.RunningCrc) result = ResultCrcError;
  if (result != ResultOk) return result;  // the pending output is removed on the way out
  // Time and attributes go onto our own open file, before it takes the entry's name.
  SetOutputTime(output.File(), entry.DosDateTime);
  SetAttributes(output.File(), attributes);
  return output.Commit() ? ResultOk : ResultWriteError;
}

// Claims the state, lends it the working buffers and extracts.
ResultCode ExtractInto(const std::string& archivePath, const OutputPlace& place,
                       std::uint16_t attributes, std::int32_t headerOffset,
                       const EntryBounds& bounds) {
  StreamState& state = TheStreamState;
  if (BusyMarkIsLive(state)) return ResultBusy;
  BusyClaim claim(state);
  WorkingBuffers nestedBuffers;
  WorkingBuffers& buffers = claim.IsNested() ? nestedBuffers : ProcessBuffers;
  // Out of memory is treated like unreadable input.
  if (!buffers.Allocate()) return ResultReadError;
  buffers.LendTo(state);
  return ExtractClaimed(state, archivePath, place, attributes, headerOffset, bounds);
}

}  // namespace

StreamState& DriverStreamState() {
  return TheStreamState;
}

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
  const OutputPlace place{tree, path, path.size()};
  return ExtractInto(archivePath, place, attributes, headerOffset,
                     EntryBounds{directoryPackedSize, {}});
}

ResultCode ExtractEntry(const std::string& archivePath, OutputTree& tree,
                        const std::string& targetPath, const std::string& name,
                        std::uint16_t attributes, std::int32_t headerOffset,
                        const EntryBounds& bounds) {
  // The batch's output path is the target, a separator and the name: a name that is empty or
  // ends in '/' makes it a directory path.
  std::string path = name;
  if (path.empty() || ((attributes & DirectoryAttribute) && !IsDirectoryPath(path))) {
    path += platform::PathSeparator;
  }
  const OutputPlace place{tree, path, targetPath.size() + 1 + name.size()};
  return ExtractInto(archivePath, place, attributes, headerOffset, bounds);
}

ResultCode DecodeEntryData(StreamState& state, std::uint16_t method) {
  switch (method) {
    case 0:
      return CopyStored(state);
    case 1:
      return UnshrinkEntry(state);
    case 2:
    case 3:
    case 4:
    case 5:
      return UnreduceEntry(state, method);
    case 6:
      return ExplodeEntry(state);
    case 8:
      return InflateEntry(state);
    default:
      return ResultNotSupported;
  }
}

ResultCode CopyStored(StreamState& state) {
  while (state.BytesRead < state.CompressedSize) {
    const auto remaining = static_cast<std::int32_t>(state.CompressedSize - state.BytesRead);
    const std::int32_t chunk =
        remaining < static_cast<std::int32_t>(WindowSize) ? remaining : WindowSize;
    if (ReadArchive(state, state.Window, chunk) != chunk) return ResultReadError;
    if (!FlushWindow(state, static_cast<std::uint32_t>(chunk))) return ResultWriteError;
    state.BytesRead += chunk;
    PumpMessagesIfDue(state);
  }
  return ResultOk;
}

std::uint32_t ReadDescriptorCrc(StreamState& state, std::uint16_t method) {
  if (method == 0) {
    // The stored copy read its bytes past the input buffer: start the bit input afresh at the
    // archive position just behind them.
    ResetBitInput(state);
    state.WindowPos = 0;
  } else {
    DumpBits(state, state.BitCount & 7);  // the descriptor starts on a byte boundary
  }
  auto read32 = [&state] {
    NeedBits(state, 16);
    std::uint32_t value = state.BitBuffer & 0xFFFF;
    DumpBits(state, 16);
    NeedBits(state, 16);
    value |= (state.BitBuffer & 0xFFFF) << 16;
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
