#include "bench/BenchSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <new>
#include <stdexcept>

#include "archive/ByteOrder.h"
#include "platform/FileIo.h"

using namespace archive;

namespace {

constexpr std::size_t EndRecordSize = 22;
constexpr std::size_t MaxCommentSize = 0xFFFF;

Bytes ReadRange(std::ifstream& in, std::uint64_t offset, std::size_t count) {
  Bytes bytes(count);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  if (!in || static_cast<std::size_t>(in.gcount()) != count) {
    throw std::runtime_error("short read");
  }
  return bytes;
}

std::vector<std::string>& Subjects() {
  static std::vector<std::string> subjects;
  return subjects;
}

}  // namespace

std::vector<ZipEntry> ReadZipEntries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  in.seekg(0, std::ios::end);
  const auto fileSize = static_cast<std::uint64_t>(in.tellg());
  if (fileSize < EndRecordSize) throw std::runtime_error(path + ": too short for an archive");

  // The end record is the last one with its signature within the comment's reach of the end.
  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, EndRecordSize + MaxCommentSize));
  const Bytes tail = ReadRange(in, fileSize - tailSize, tailSize);
  std::size_t end = tailSize - EndRecordSize + 1;
  do {
    --end;
  } while (end > 0 && ReadU32(tail.data() + end) != EndRecordSignature);
  if (ReadU32(tail.data() + end) != EndRecordSignature) {
    throw std::runtime_error(path + ": no end record");
  }
  const std::uint16_t count = ReadU16(tail.data() + end + 10);
  const std::uint32_t directorySize = ReadU32(tail.data() + end + 12);
  const std::uint32_t directoryOffset = ReadU32(tail.data() + end + 16);
  if (count == 0xFFFF || directoryOffset == 0xFFFFFFFF) {
    throw std::runtime_error(path + ": ZIP64 archives are not read here");
  }

  const Bytes directory = ReadRange(in, directoryOffset, directorySize);
  std::vector<ZipEntry> entries;
  std::size_t pos = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (pos + CentralHeader::Size > directory.size() ||
        ReadU32(directory.data() + pos) != CentralHeaderSignature) {
      throw std::runtime_error(path + ": bad central directory");
    }
    const std::uint8_t* header = directory.data() + pos;
    ZipEntry entry;
    entry.Flags = ReadU16(header + CentralHeader::Flags);
    entry.Method = ReadU16(header + CentralHeader::Method);
    entry.Crc = ReadU32(header + CentralHeader::Crc);
    entry.CompressedSize = ReadU32(header + CentralHeader::PackedSize);
    entry.UncompressedSize = ReadU32(header + CentralHeader::UnpackedSize);
    const std::uint16_t nameLength = ReadU16(header + 28);
    const std::uint16_t extraLength = ReadU16(header + 30);
    const std::uint16_t commentLength = ReadU16(header + 32);
    const std::uint32_t localOffset = ReadU32(header + 42);
    entry.Name.assign(reinterpret_cast<const char*>(header) + CentralHeader::Size, nameLength);
    pos += CentralHeader::Size + nameLength + extraLength + commentLength;

    const Bytes local = ReadRange(in, localOffset, LocalHeader::Size);
    if (ReadU32(local.data()) != LocalHeaderSignature) {
      throw std::runtime_error(path + ": bad local header of " + entry.Name);
    }
    entry.DataOffset = static_cast<std::uint64_t>(localOffset) + LocalHeader::Size +
                       ReadU16(local.data() + LocalHeader::NameLength) +
                       ReadU16(local.data() + LocalHeader::ExtraLength);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Bytes ReadEntryData(const std::string& path, const ZipEntry& entry) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return ReadRange(in, entry.DataOffset, static_cast<std::size_t>(entry.CompressedSize));
}

ScratchDir::ScratchDir(const std::string& root) {
  std::string pattern = (std::filesystem::path(root) / "kavbench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a directory in " + root);
  Root = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(Root, ignored);
}

std::string ScratchDir::Write(const std::string& name, const Bytes& bytes) const {
  const std::string path = (Root / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

DecoderRig::DecoderRig(const std::string& inputPath, const std::string& outputPath,
                       const ZipEntry& entry)
    : OutputPath(outputPath), Entry(entry), Input(platform::OpenReadOnly(inputPath)) {
  if (Input == platform::NoFile) throw std::runtime_error("cannot open " + inputPath);
}

DecoderRig::~DecoderRig() {
  platform::CloseFile(Input);
}

ResultCode DecoderRig::Run(std::uint32_t& crc) {
  int error = 0;
  platform::FileHandle output = platform::CreateOrTruncate(OutputPath, error);
  if (output == platform::NoFile) return ResultWriteError;
  EntryData entry;
  entry.CompressedSize = static_cast<std::int32_t>(Entry.CompressedSize);
  entry.UncompressedSize = static_cast<std::int32_t>(Entry.UncompressedSize);
  entry.Flags = Entry.Flags;
  const DecodeOutcome outcome = Session.Decode(ArchiveSource::FromFile(Input), entry,
                                               OutputSink::ToFile(output), Entry.Method);
  crc = outcome.Crc;
  platform::CloseFile(output);
  return outcome.Result;
}

benchmark::internal::Benchmark* AddBenchmark(const std::string& subject,
                                             const std::string& implementation,
                                             std::function<void(benchmark::State&)> function) {
  auto& subjects = Subjects();
  if (std::find(subjects.begin(), subjects.end(), subject) == subjects.end()) {
    subjects.push_back(subject);
  }
  return benchmark::RegisterBenchmark((subject + "/" + implementation).c_str(),
                                      std::move(function));
}

benchmark::internal::Benchmark* AddCheckedBenchmark(const std::string& subject,
                                                    const std::string& implementation,
                                                    const std::string& setupError,
                                                    std::uint64_t bytesPerRun,
                                                    std::function<bool()> runOnce) {
  const std::string failure = implementation + ": wrong result";
  return AddBenchmark(
      subject, implementation,
      [setupError, failure, bytesPerRun, runOnce = std::move(runOnce)](benchmark::State& state) {
        if (!setupError.empty()) {
          state.SkipWithError(setupError.c_str());
          return;
        }
        for (auto _ : state) {
          if (!runOnce()) {
            state.SkipWithError(failure.c_str());
            break;
          }
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                                static_cast<std::int64_t>(bytesPerRun));
      });
}

const std::vector<std::string>& RegisteredSubjects() {
  return Subjects();
}

std::string ResultName(ResultCode result) {
  switch (result) {
    case ResultBusy:
      return "ResultBusy";
    case ResultOk:
      return "ResultOk";
    case ResultCrcError:
      return "ResultCrcError";
    case ResultWriteError:
      return "ResultWriteError";
    case ResultReadError:
      return "ResultReadError";
    case ResultFormatError:
      return "ResultFormatError";
    case ResultNotSupported:
      return "ResultNotSupported";
    case ResultEncrypted:
      return "ResultEncrypted";
  }
  return "result " + std::to_string(static_cast<int>(result));
}
