// The entry extraction driver: accept the local header (entry/AcceptedEntry), find the entry's
// place in the output tree, decode and check it (entry/EntryCheck) into its output and give that
// its name (entry/EntryOutput), or remove it when the entry failed. Here, too: the one stream
// state of the process and its busy mark, and the forms the batch's workers use (EntryWorker).
#include "archive/unzip/ExtractEntry.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/ByteOrder.h"
#include "archive/ExtraField.h"
#include "archive/RunObserver.h"
#include "archive/failure/FailureNote.h"
#include "archive/unzip.h"
#include "archive/unzip/DecodeSession.h"
#include "archive/unzip/EntryWorker.h"
#include "archive/unzip/WorkingBuffers.h"
#include "archive/unzip/decoders/MethodTable.h"
#include "archive/unzip/encryption/EncryptedEntry.h"
#include "archive/unzip/entry/AcceptedEntry.h"
#include "archive/unzip/entry/EntryCheck.h"
#include "archive/unzip/entry/EntryOutput.h"
#include "archive/unzip/input/ArchiveInput.h"
#include "archive/unzip/input/HeldArchive.h"
#include "archive/unzip/output/OutputTree.h"
#include "archive/unzip/output/PendingOutput.h"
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

// Extracts with the state claimed: accept the local header, find the entry's place, decode into
// it and give it its name (or leave it staged, for a batch's worker).
ResultCode ExtractClaimed(StreamState& state, const ArchiveView& archive, const EntryJob& job,
                          const OutputJob& output) {
  AcceptedEntry accepted;
  const ResultCode result = Accept(state, archive.Source, job, accepted);
  if (result != ResultOk) return result;

  // The directories of the entry's path: a level that is a link or no directory, or that cannot
  // be made, fails the entry.
  const OutputPlace& place = output.Place;
  if (place.PathLength > platform::PathLimit) {
    NoteFailure(FailureKind::PathTooLong);
    return ResultWriteError;
  }
  std::string leaf;
  const platform::DirectoryHandle directory = place.Tree.DirectoryOf(place.Name, leaf);
  if (directory == platform::NoDirectory) return ResultWriteError;  // the tree noted why
  const std::uint32_t unixMode = job.Bounds.UnixMode;
  if (IsDirectoryPath(place.Name)) {
    if (!HasPermissions(unixMode)) return ResultOk;
    if (output.Staged) {
      output.Staged->DirectoryMode = unixMode;
    } else {
      place.Tree.SetModeAtEnd(place.Name, unixMode);
    }
    return ResultOk;
  }

  PumpMessages(state);
  return WriteEntryOutput(state, accepted, output, directory, leaf, unixMode, job.Extent);
}

// Decodes with the state claimed, into the sink, checking as extraction does.
ResultCode TestClaimed(StreamState& state, const ArchiveSource& source, const EntryJob& job,
                       const OutputSink& sink) {
  AcceptedEntry accepted;
  const ResultCode result = Accept(state, source, job, accepted);
  if (result != ResultOk) return result;
  return DecodeAndCheck(state, accepted, sink, job.Extent);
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

// Lends the state the working buffers and runs work on it.
template <typename Work>
ResultCode OnState(StreamState& state, WorkingBuffers& buffers, Work work) {
  // Out of memory is treated like unreadable input.
  if (!buffers.Allocate()) {
    NoteFailure(FailureKind::OutOfMemory);
    return ResultReadError;
  }
  buffers.LendTo(state);
  state.Cancelled = false;
  return work(state);
}

// Claims the state and runs body on it with the working buffers to lend it.
template <typename Body>
ResultCode WithClaim(Body body) {
  StreamState& state = TheStreamState;
  if (BusyMarkIsLive(state)) return ResultBusy;
  BusyClaim claim(state);
  WorkingBuffers nestedBuffers;
  return body(state, claim.IsNested() ? nestedBuffers : ProcessBuffers);
}

// Claims the state, lends it the working buffers and runs work on it.
template <typename Work>
ResultCode WithClaimedState(Work work) {
  return WithClaim(
      [&](StreamState& state, WorkingBuffers& buffers) { return OnState(state, buffers, work); });
}

// Runs work on a state as one entry of a run: its failure noted afresh, the run told where it
// begins and ends, a stop noted as its reason.
template <typename Work>
ResultCode AsRunEntryOn(StreamState& state, WorkingBuffers& buffers, Work work) {
  return OnState(state, buffers, [&](StreamState& state) {
    ClearFailure();
    state.WriteBehind.Written = 0;  // what the run is told until the output begins
    RunObserver* const run = CurrentRunObserver();
    if (run) run->EntryBegins();
    const ResultCode result = work(state);
    // A stop outweighs whatever the cut-off decoder made of it.
    if (state.Cancelled && result != ResultOk) OverrideFailure({FailureKind::Stopped});
    if (run) run->EntryEnds(state.WriteBehind.Written);
    return result;
  });
}

// The same on the claimed state.
template <typename Work>
ResultCode AsRunEntry(Work work) {
  return WithClaim([&](StreamState& state, WorkingBuffers& buffers) {
    return AsRunEntryOn(state, buffers, work);
  });
}

ResultCode ExtractInto(HeldArchive& archive, const OutputPlace& place, std::uint16_t attributes,
                       std::int64_t headerOffset, const EntryBounds& bounds,
                       ArchivePasswords* passwords, EntryExtent* extent = nullptr) {
  return AsRunEntry([&](StreamState& state) {
    if (!archive.Refresh()) return ResultReadError;
    const HeldArchive& held = archive;
    return ExtractClaimed(state, held.View(), {headerOffset, bounds, passwords, extent},
                          {place, held.Identities(), attributes});
  });
}

}  // namespace

bool IsExtractBusy() {
  return ExtractBusy;
}

std::uint32_t SupportedMethods() {
  std::uint32_t mask = 0;
  for (const MethodRow& row : MethodRows()) {
    if (row.Decode && row.Number < 32) mask |= 1u << row.Number;
  }
  return mask;
}

bool IsSupportedMethod(std::uint16_t method) {
  const MethodRow* const row = FindMethod(method);
  return row && row->Decode;
}

ResultCode ExtractEntry(const std::string& archivePath, const std::string& outputPath,
                        std::uint16_t attributes, std::int64_t headerOffset,
                        std::uint64_t directoryPackedSize) {
  std::string path = outputPath;
  if ((attributes & DirectoryAttribute) && !path.empty() && !IsDirectoryPath(path)) {
    path += platform::PathSeparator;
  }
  // No level of the path is trusted to be a link: the walk starts at the root, or at the current
  // directory for a relative path.
  const bool absolute = platform::IsAbsolutePath(path);
  OutputTree tree(absolute ? std::string(1, platform::PathSeparator) : std::string("."));
  HeldArchive archive(archivePath);
  EntryBounds bounds;
  bounds.DirectoryPackedSize = directoryPackedSize;
  const ResultCode result = ExtractInto(archive, OutputPlace{tree, path, path.size()}, attributes,
                                        headerOffset, bounds, nullptr);
  tree.ApplyDirectoryModes();
  return result;
}

ResultCode ExtractEntry(HeldArchive& archive, OutputTree& tree, const std::string& targetPath,
                        const std::string& name, std::uint16_t attributes,
                        std::int64_t headerOffset, const EntryBounds& bounds,
                        ArchivePasswords* passwords, EntryExtent* extent) {
  return ExtractInto(archive, BatchPlace(tree, targetPath, name, attributes), attributes,
                     headerOffset, bounds, passwords, extent);
}

ResultCode TestEntry(HeldArchive& archive, std::int64_t headerOffset, const EntryBounds& bounds,
                     ArchivePasswords* passwords, EntryExtent* extent, platform::FileHandle into,
                     std::vector<std::uint8_t>* memory) {
  const OutputSink sink = memory                     ? OutputSink::ToMemory(*memory)
                          : into != platform::NoFile ? OutputSink::ToFile(into)
                                                     : OutputSink{};
  return AsRunEntry([&](StreamState& state) {
    if (!archive.Refresh()) return ResultReadError;
    return TestClaimed(state, archive.Source(), {headerOffset, bounds, passwords, extent}, sink);
  });
}

ResultCode MeasureEntry(HeldArchive& archive, std::int64_t headerOffset, const EntryBounds& bounds,
                        EntryExtent& extent) {
  return WithClaimedState([&](StreamState& state) {
    if (!archive.Refresh()) return ResultReadError;
    return TestClaimed(state, archive.Source(), {headerOffset, bounds, nullptr, &extent}, {});
  });
}

namespace {

// The entry of a batch extracted on a claimed state, its checked output left staged.
ResultCode ExtractStaged(StreamState& state, const ArchiveView& archive, OutputTree& tree,
                         const std::string& targetPath, const std::string& name,
                         std::int64_t headerOffset, const EntryBounds& bounds,
                         ArchivePasswords* passwords, StagedOutput& staged) {
  const OutputPlace place = BatchPlace(tree, targetPath, name, 0);
  return ExtractClaimed(state, archive, {headerOffset, bounds, passwords},
                        {place, archive.Identities, 0, &staged});
}

}  // namespace

EntryWorker::EntryWorker() : State(std::make_unique<StreamState>()) {}

EntryWorker::~EntryWorker() = default;

ResultCode EntryWorker::Extract(const ArchiveView& archive, OutputTree& tree,
                                const std::string& targetPath, const std::string& name,
                                std::int64_t headerOffset, const EntryBounds& bounds,
                                ArchivePasswords* passwords, StagedOutput& staged) {
  return AsRunEntryOn(*State, Buffers, [&](StreamState& state) {
    return ExtractStaged(state, archive, tree, targetPath, name, headerOffset, bounds, passwords,
                         staged);
  });
}

ResultCode EntryWorker::Test(const ArchiveView& archive, std::int64_t headerOffset,
                             const EntryBounds& bounds, ArchivePasswords* passwords) {
  return AsRunEntryOn(*State, Buffers, [&](StreamState& state) {
    return TestClaimed(state, archive.Source, {headerOffset, bounds, passwords}, {});
  });
}

BatchClaim::BatchClaim() : Claimed(!ExtractBusy) {
  if (!Claimed) return;
  ExtractBusy = true;
  Pumped();
}

BatchClaim::~BatchClaim() {
  if (Claimed) ExtractBusy = false;
}

void BatchClaim::Pumped() {
  MarkPumped(TheStreamState);
}

ResultCode BatchClaim::Extract(HeldArchive& archive, OutputTree& tree,
                               const std::string& targetPath, const std::string& name,
                               std::int64_t headerOffset, const EntryBounds& bounds,
                               ArchivePasswords* passwords, StagedOutput& staged) {
  return AsRunEntryOn(TheStreamState, ProcessBuffers, [&](StreamState& state) {
    if (!archive.Refresh()) return ResultReadError;
    return ExtractStaged(state, archive.View(), tree, targetPath, name, headerOffset, bounds,
                         passwords, staged);
  });
}

ResultCode BatchClaim::Test(HeldArchive& archive, std::int64_t headerOffset,
                            const EntryBounds& bounds, ArchivePasswords* passwords) {
  return AsRunEntryOn(TheStreamState, ProcessBuffers, [&](StreamState& state) {
    if (!archive.Refresh()) return ResultReadError;
    return TestClaimed(state, archive.Source(), {headerOffset, bounds, passwords}, {});
  });
}

}  // namespace archive
