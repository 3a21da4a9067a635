#include "fuzz/FuzzSupport.h"

#include <filesystem>
#include <memory>

#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "archive/packdefs.h"
#include "archive/source/StreamedArchive.h"
#include "platform/FileIo.h"
#include "testkit/FaultHookScope.h"
#include "testkit/TempDir.h"
#include "testkit/ZipBuilder.h"

using namespace archive;

namespace {

// A valid stamp, so that the output's time is set as for any entry.
constexpr std::uint32_t EntryStamp = DosStamp(2024, 5, 6, 14, 1, 20);

const TempDir& Scratch() {
  static const TempDir scratch(TmpfsRoot());
  return scratch;
}

// A one-entry archive named "e" around the data, as a DOS tool writes it. With the sizes
// deferred, the local header leaves sizes and CRC-32 to a descriptor that never comes; the
// central record has them.
Bytes OneEntryArchive(std::uint16_t method, std::uint16_t flags, const FuzzEntryInput& entry) {
  ZipEntrySpec spec;
  spec.Name = "e";
  spec.Data.assign(entry.Data.begin(), entry.Data.end());
  spec.UncompressedSize = entry.UncompressedSize;
  // The real CRC of the data: stored entries then get through, and a decoder's output is
  // compared with something.
  spec.Crc = Crc32Of(entry.Data);
  spec.Method = method;
  spec.Flags = flags;
  spec.HostSystem = Host::MsDos;
  spec.DosDateTime = EntryStamp;
  if (entry.Options & OptionSizesDeferred) {
    spec.Flags |= FlagDataDescriptor;
    spec.LocalCrc = spec.LocalCompressedSize = spec.LocalUncompressedSize = 0;
  }
  return ZipBuilder().Add(spec).Build();
}

// Lets writes through until budget bytes have been written, then fails every write.
platform::FaultHook CappedWrites(std::int64_t budget) {
  auto left = std::make_shared<std::int64_t>(budget);
  return [left](platform::FileOperation operation, platform::FileHandle, std::int32_t count,
                std::int64_t) {
    if (operation != platform::FileOperation::Write) return count;
    if (*left < count) return -1;
    *left -= count;
    return count;
  };
}

}  // namespace

std::string WriteScratchFile(const std::string& name, std::span<const std::uint8_t> bytes) {
  return Scratch().Write(name, bytes);
}

bool SplitEntryInput(std::span<const std::uint8_t> input, FuzzEntryInput& entry) {
  if (input.size() < 5) return false;
  entry.Options = input[0];
  entry.UncompressedSize = static_cast<std::uint32_t>(input[1]) | (input[2] << 8) |
                           (input[3] << 16) | (static_cast<std::uint32_t>(input[4]) << 24);
  entry.Data = input.subspan(5);
  return true;
}

void ExtractArchiveCapped(const std::string& archive, archive::PasswordSource* passwords) {
  const std::string target = Scratch() / "out";
  {
    FaultHookScope cap(CappedWrites(FuzzWriteCap));
    MemoryLineList log;
    ExtractArchive(archive, target, log, {}, passwords);
  }
  std::error_code ignored;
  std::filesystem::remove_all(target, ignored);
}

void ExtractStreamCapped(const std::string& path) {
  const std::string target = Scratch() / "out";
  platform::FileHandle file = platform::OpenReadOnly(path);
  {
    FaultHookScope cap(CappedWrites(FuzzWriteCap));
    StreamedArchive stream(file);
    MemoryLineList log;
    ExtractStreamedArchive(stream, path, target, log);
  }
  platform::CloseFile(file);
  std::error_code ignored;
  std::filesystem::remove_all(target, ignored);
}

void ExtractOneEntry(std::uint16_t method, std::uint16_t flags, const FuzzEntryInput& entry) {
  ExtractArchiveCapped(WriteScratchFile("entry.zip", OneEntryArchive(method, flags, entry)));
}
