#include "bench/BenchSupport.h"

#include <algorithm>
#include <stdexcept>

#include "platform/FileIo.h"

using namespace archive;

namespace {

std::vector<std::string>& Subjects() {
  static std::vector<std::string> subjects;
  return subjects;
}

}  // namespace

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
  entry.CompressedSize = static_cast<std::int64_t>(Entry.CompressedSize);
  entry.UncompressedSize = static_cast<std::int64_t>(Entry.UncompressedSize);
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
