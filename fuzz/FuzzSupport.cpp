#include "fuzz/FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "archive/LineList.h"
#include "archive/UnZipLib.h"
#include "archive/packdefs.h"
#include "archive/unzip/Crc32.h"
#include "platform/FaultHook.h"

using namespace archive;

namespace {

namespace fs = std::filesystem;

struct ScratchDirectory {
  ScratchDirectory() {
    const char* shm = "/dev/shm";
    std::string pattern =
        (fs::is_directory(shm) ? fs::path(shm) : fs::temp_directory_path()) / "kavfuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    Path = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  std::string Path;
};

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

// Local header, data, central record and end record of a one-entry archive named "e".
std::vector<std::uint8_t> OneEntryArchive(std::uint16_t method, std::uint16_t flags,
                                          const FuzzEntryInput& entry) {
  const bool deferred = (entry.Options & 4) != 0;
  const auto packed = static_cast<std::uint32_t>(entry.Data.size());
  // The real CRC of the data: stored entries then get through, and a decoder's output is
  // compared with something.
  const std::uint32_t crc = ~Crc32Update(0xFFFFFFFF, entry.Data.data(), entry.Data.size());
  std::vector<std::uint8_t> out;
  PutU32(out, LocalHeaderSignature);
  PutU16(out, 20);
  PutU16(out, flags | (deferred ? FlagDataDescriptor : 0));
  PutU16(out, method);
  PutU32(out, 0x58A6702A);  // a valid stamp
  PutU32(out, deferred ? 0 : crc);
  PutU32(out, deferred ? 0 : packed);
  PutU32(out, deferred ? 0 : entry.UncompressedSize);
  PutU16(out, 1);
  PutU16(out, 0);
  out.push_back('e');
  out.insert(out.end(), entry.Data.begin(), entry.Data.end());
  const auto directory = static_cast<std::uint32_t>(out.size());
  PutU32(out, CentralHeaderSignature);
  PutU16(out, 20);
  PutU16(out, 20);
  PutU16(out, flags | (deferred ? FlagDataDescriptor : 0));
  PutU16(out, method);
  PutU32(out, 0x58A6702A);
  PutU32(out, crc);
  PutU32(out, packed);
  PutU32(out, entry.UncompressedSize);
  PutU16(out, 1);
  for (int i = 0; i < 4; ++i)
    PutU16(out, 0);
  PutU32(out, 0);
  PutU32(out, 0);
  out.push_back('e');
  const auto directorySize = static_cast<std::uint32_t>(out.size()) - directory;
  PutU32(out, EndRecordSignature);
  PutU32(out, 0);
  PutU16(out, 1);
  PutU16(out, 1);
  PutU32(out, directorySize);
  PutU32(out, directory);
  PutU16(out, 0);
  return out;
}

}  // namespace

const std::string& FuzzScratchDirectory() {
  static ScratchDirectory scratch;
  return scratch.Path;
}

std::string WriteScratchFile(const std::string& name, std::span<const std::uint8_t> bytes) {
  const std::string path = FuzzScratchDirectory() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

bool SplitEntryInput(std::span<const std::uint8_t> input, FuzzEntryInput& entry) {
  if (input.size() < 5) return false;
  entry.Options = input[0];
  entry.UncompressedSize = static_cast<std::uint32_t>(input[1]) | (input[2] << 8) |
                           (input[3] << 16) | (static_cast<std::uint32_t>(input[4]) << 24);
  entry.Data = input.subspan(5);
  return true;
}

WriteCap::WriteCap() {
  platform::SetFaultHook([this](platform::FileOperation operation, platform::FileHandle,
                                std::int32_t count, std::int64_t) {
    if (operation != platform::FileOperation::Write) return count;
    if (Budget < count) return -1;
    Budget -= count;
    return count;
  });
}

WriteCap::~WriteCap() {
  platform::SetFaultHook({});
}

void ExtractArchiveCapped(const std::string& archive) {
  const std::string target = FuzzScratchDirectory() + "/out";
  {
    WriteCap cap;
    MemoryLineList log;
    ExtractArchive(archive, target, log);
  }
  std::error_code ignored;
  std::filesystem::remove_all(target, ignored);
}

void ExtractOneEntry(std::uint16_t method, std::uint16_t flags, const FuzzEntryInput& entry) {
  ExtractArchiveCapped(WriteScratchFile("entry.zip", OneEntryArchive(method, flags, entry)));
}
