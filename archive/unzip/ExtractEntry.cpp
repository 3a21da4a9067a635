// The entry extraction driver: reads the local header, creates the output, runs the decoder of
// the entry's method, checks the CRC-32, sets the time stamp and removes the output of a failed
// entry.
#include "archive/unzip/ExtractEntry.h"

#include <string>

#include "archive/ByteOrder.h"
#include "archive/unzip.h"
#include "archive/unzip/ArchiveInput.h"
#include "archive/unzip/Decoders.h"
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

// Sizes left to a data descriptor: flag bit 3 with a compressed size of 0. A stored entry then
// takes the central directory's size, since nothing else says where its data ends; the other
// methods find their own end and get the marker.
void ApplyDeferredSizes(LocalEntry& entry, std::uint32_t directoryPackedSize) {
  if ((entry.Flags & FlagDataDescriptor) == 0 || entry.CompressedSize != 0) return;
  if (entry.Method == 0) {
    entry.CompressedSize = static_cast<std::int32_t>(directoryPackedSize);
    entry.UncompressedSize = entry.CompressedSize;
  } else {
    entry.CompressedSize = UnknownSize;
    entry.UncompressedSize = UnknownSize;
  }
}

bool IsDirectoryPath(const std::string& path) {
  return !path.empty() && path.back() == platform::PathSeparator;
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

// Opens the files and runs the decoder; the caller has claimed the state.
ResultCode ExtractClaimed(StreamState& state, const std::string& archivePath,
                          const std::string& outputPath, std::uint16_t attributes,
                          std::int32_t headerOffset, std::uint32_t directoryPackedSize) {
  state.ArchiveFile = platform::OpenReadOnly(archivePath);
  if (state.ArchiveFile == platform::NoFile) return ResultReadError;
  struct ArchiveCloser {
    platform::FileHandle& File;
    ~ArchiveCloser() { platform::CloseFile(File); }
  } closeArchive{state.ArchiveFile};

  LocalEntry entry{};
  if (ReadLocalHeader(state, headerOffset, directoryPackedSize, entry) != ResultOk) {
    return ResultFormatError;
  }
  ApplyDeferredSizes(entry, directoryPackedSize);
  // The method is tested before the encryption flag.
  if (entry.Method >= 32 || (SupportedMethods() & (1u << entry.Method)) == 0) {
    return ResultNotSupported;
  }
  if (entry.Flags & FlagEncrypted) return ResultEncrypted;
  state.CompressedSize = entry.CompressedSize;
  state.UncompressedSize = entry.UncompressedSize;
  state.EntryFlags = entry.Flags;
  state.BytesRead = 0;
  StartEntryData(state, entry.DataOffset);

  std::string path = outputPath;
  if ((attributes & DirectoryAttribute) && !path.empty() && !IsDirectoryPath(path)) {
    path += platform::PathSeparator;
  }
  if (path.size() > platform::PathLimit) return ResultWriteError;

  // A directory path names no file: only its directories are made.
  const bool directoryPath = IsDirectoryPath(path);
  int createError = 0;
  state.OutputFile =
      directoryPath ? platform::NoFile : platform::CreateOrTruncate(path, createError);
  if (directoryPath ||
      (state.OutputFile == platform::NoFile && platform::IsPathNotFound(createError))) {
    MakeOutputDirectories(path);
    if (directoryPath) return ResultOk;
    state.OutputFile = platform::CreateOrTruncate(path, createError);
  }
  if (state.OutputFile == platform::NoFile) return ResultWriteError;

  state.InputExhausted = false;
  PumpMessages(state);
  state.RunningCrc = 0xFFFFFFFF;
  BeginOutput(state);

  ResultCode result = DecodeEntryData(state, entry.Method);
  // Output flushed counts as written: had its write failed at the flush, the decoder would have
  // stopped there with ResultWriteError.
  if (!FinishOutput(state)) result = ResultWriteError;
  std::uint32_t expectedCrc = entry.Crc;
  if (result == ResultOk && (entry.Flags & FlagDataDescriptor)) {
    expectedCrc = ReadDescriptorCrc(state, entry.Method);
  }
  state.RunningCrc = ~state.RunningCrc;
  platform::CloseFile(state.ArchiveFile);

  SetOutputTime(state.OutputFile, entry.DosDateTime);
  platform::CloseFile(state.OutputFile);

  if (result == ResultOk && expectedCrc != state.RunningCrc) result = ResultCrcError;
  if (result == ResultOk) {
    SetAttributes(outputPath, attributes);
  } else {
    platform::RemoveFile(path);
  }
  return result;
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
  StreamState& state = TheStreamState;
  if (BusyMarkIsLive(state)) return ResultBusy;
  BusyClaim claim(state);
  WorkingBuffers nestedBuffers;
  WorkingBuffers& buffers = claim.IsNested() ? nestedBuffers : ProcessBuffers;
  // Out of memory is treated like unreadable input.
  if (!buffers.Allocate()) return ResultReadError;
  buffers.LendTo(state);
  return ExtractClaimed(state, archivePath, outputPath, attributes, headerOffset,
                        directoryPackedSize);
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

void MakeOutputDirectories(const std::string& path) {
  const std::size_t last = path.rfind(platform::PathSeparator);
  if (last == std::string::npos) return;
  std::size_t start = 0;
  while (start <= last) {
    const std::size_t end = path.find(platform::PathSeparator, start);
    if (end > start) {  // an empty component (a doubled or leading separator) names no level
      const std::string level = path.substr(0, end);
      if (!platform::IsExistingDirectory(level)) {
        platform::MakeDirectory(level);
        if (!platform::IsExistingDirectory(level)) return;
      }
    }
    start = end + 1;
  }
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

void SetAttributes(const std::string& path, std::uint16_t attributes) {
  platform::SetFileAttributes(path, attributes);
}
