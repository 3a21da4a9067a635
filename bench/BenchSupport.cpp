#include "bench/BenchSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <new>
#include <stdexcept>

#include "archive/ByteOrder.h"
#include "archive/unzip/ArchiveInput.h"
#include "archive/unzip/Decoders.h"
#include "platform/FileIo.h"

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

DecoderFunction DecoderForMethod(std::uint16_t method) {
  switch (method) {
    case 1:
      return UnshrinkEntry;
    case 2:
    case 3:
    case 4:
    case 5:
      return [method](StreamState& state) { return UnreduceEntry(state, method); };
    case 6:
      return ExplodeEntry;
    case 8:
      return InflateEntry;
    default:
      return {};
  }
}

DecoderRig::DecoderRig(const std::string& inputPath, const std::string& outputPath,
                       const ZipEntry& entry)
    : OutputPath(outputPath), Entry(entry), State(std::make_unique<StreamState>()) {
  if (!Buffers.Allocate()) throw std::bad_alloc();
  Buffers.LendTo(*State);
  State->ArchiveFile = platform::OpenReadOnly(inputPath);
  if (State->ArchiveFile == platform::NoFile) throw std::runtime_error("cannot open " + inputPath);
  State->OutputFile = platform::NoFile;
}

DecoderRig::~DecoderRig() {
  platform::CloseFile(State->ArchiveFile);
  platform::CloseFile(State->OutputFile);
}

ResultCode DecoderRig::Run(const DecoderFunction& decoder, std::uint32_t& crc) {
  StreamState& state = *State;
  int error = 0;
  state.OutputFile = platform::CreateOrTruncate(OutputPath, error);
  if (state.OutputFile == platform::NoFile) return ResultWriteError;
  ResetBitInput(state);
  state.CompressedSize = static_cast<std::int32_t>(Entry.CompressedSize);
  state.UncompressedSize = static_cast<std::int32_t>(Entry.UncompressedSize);
  state.EntryFlags = Entry.Flags;
  state.BytesRead = 0;
  state.InputExhausted = false;
  state.RunningCrc = 0xFFFFFFFF;
  BeginArchiveInput(state, 0, 0);
  StartEntryData(state, 0);
  BeginOutput(state);
  ResultCode result = decoder(state);
  if (!FinishOutput(state)) result = ResultWriteError;
  crc = ~state.RunningCrc;
  platform::CloseFile(state.OutputFile);
  return result;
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
