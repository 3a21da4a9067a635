#include "archive/unzip/entry/EntryOutput.h"

#include <memory>
#include <vector>

#include "archive/failure/FailureNote.h"
#include "archive/unzip/ExtractEntry.h"
#include "archive/unzip/entry/EntryCheck.h"
#include "archive/unzip/output/PendingOutput.h"
#include "platform/FileTime.h"
#include "platform/PathLimit.h"

namespace archive {

namespace {

// The longest link target made as a symbolic link: the path limit.
constexpr std::int64_t LinkTargetLimit = platform::PathLimit;

// The permission bits an output file is made with: those of an entry made on Unix, else the
// usual ones; the umask applies either way.
std::uint32_t OutputMode(std::uint32_t unixMode) {
  return HasPermissions(unixMode) ? unixMode & 0777 : 0666;
}

// Time and attributes of a checked output file, set on our own open file before it takes the
// entry's name (its permissions it got when it was made). The exact time of the extra field wins
// over the DOS stamp.
void FinishFile(PendingOutput& output, const LocalEntry& entry, std::uint16_t attributes) {
  if (entry.Time) {
    platform::SetLastWriteTimeUtc(output.File(), entry.Time->Seconds, entry.Time->Nanoseconds);
  } else {
    SetOutputTime(output.File(), entry.DosDateTime);
  }
  SetAttributes(output.File(), attributes);
}

// Gives the checked output its name, or, for a batch's worker (staged), hands it over to be
// named in the archive's order.
// A name that is free is taken at once, in the directory the tree still holds: the worker's
// rename replaces nothing and can be taken back, and the batch's thread is spared it. Only an
// output that waits for its turn holds a handle of its directory.
ResultCode Settle(std::unique_ptr<PendingOutput> output, StagedOutput* staged) {
  if (!staged) return output->Commit() ? ResultOk : ResultWriteError;
  if (!output->NameIfFree() && !output->HoldDirectory()) return ResultWriteError;
  staged->Output = std::move(output);
  return ResultOk;
}

// A symbolic link of an entry made on Unix, whose data is the link's target: made as a link when
// the target keeps inside the tree, else written as a file holding the target, as any other
// entry.
ResultCode WriteLink(StreamState& state, AcceptedEntry& accepted, const OutputJob& job,
                     platform::DirectoryHandle directory, const std::string& leaf,
                     EntryExtent* extent) {
  const LocalEntry& entry = accepted.Entry;
  const OutputPlace& place = job.Place;
  const std::span<const platform::FileIdentity> archive = job.Archive;
  std::vector<std::uint8_t> bytes;
  const ResultCode result = DecodeAndCheck(state, accepted, OutputSink::ToMemory(bytes), extent);
  if (result != ResultOk) return result;
  const std::string target(bytes.begin(), bytes.end());
  auto output = std::make_unique<PendingOutput>();
  if (OutputTree::LinkStaysInside(place.Name, target)) {
    if (output->CreateLink(directory, leaf, target, archive) != ResultOk) {
      NoteSystemFailure(FailureKind::CreateFailed);
      return ResultWriteError;
    }
    if (entry.Time) output->SetLinkTime(*entry.Time);
  } else {
    const auto size = static_cast<std::int32_t>(bytes.size());
    if (output->Create(directory, leaf, archive) != ResultOk) {
      NoteSystemFailure(FailureKind::CreateFailed);
      return ResultWriteError;
    }
    if (platform::WriteFile(output->File(), bytes.data(), size) != size) {
      NoteSystemFailure(FailureKind::WriteFailed);
      return ResultWriteError;
    }
    FinishFile(*output, entry, job.Attributes);
  }
  return Settle(std::move(output), job.Staged);
}

}  // namespace

OutputPlace BatchPlace(OutputTree& tree, const std::string& targetPath, const std::string& name,
                       std::uint16_t attributes) {
  std::string path = name;
  if (path.empty() || ((attributes & DirectoryAttribute) && !IsDirectoryPath(path))) {
    path += platform::PathSeparator;
  }
  return OutputPlace{tree, std::move(path), targetPath.size() + 1 + name.size()};
}

ResultCode WriteEntryOutput(StreamState& state, AcceptedEntry& accepted, const OutputJob& job,
                            platform::DirectoryHandle directory, const std::string& leaf,
                            std::uint32_t unixMode, EntryExtent* extent) {
  if (IsLink(unixMode) && accepted.Run.OutputLimit <= LinkTargetLimit) {
    return WriteLink(state, accepted, job, directory, leaf, extent);
  }
  auto output = std::make_unique<PendingOutput>();
  const std::uint32_t mode = OutputMode(IsLink(unixMode) ? 0 : unixMode);
  if (output->Create(directory, leaf, job.Archive, mode, job.Staged != nullptr) != ResultOk) {
    NoteSystemFailure(FailureKind::CreateFailed);
    return ResultWriteError;
  }
  const ResultCode decoded =
      DecodeAndCheck(state, accepted, OutputSink::ToFile(output->File()), extent);
  if (decoded != ResultOk) return decoded;  // the pending output is removed on the way out
  FinishFile(*output, accepted.Entry, job.Attributes);
  return Settle(std::move(output), job.Staged);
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
