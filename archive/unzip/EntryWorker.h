// The entry work of a batch that decodes entries side by side. Each worker thread runs it on a
// stream state and working buffers of its own and stops short of naming the output: the checked
// file waits under its temporary name (StagedOutput) until the batch's own thread commits it in
// the archive's order. The batch's thread, meanwhile, holds the busy mark of ExtractEntry
// (BatchClaim) and decides itself the entries that only it may (where a password must be asked).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/packdefs.h"
#include "archive/unzip.h"
#include "archive/unzip/WorkingBuffers.h"
#include "archive/unzip/input/HeldArchive.h"
#include "archive/unzip/output/PendingOutput.h"

namespace archive {

// What an entry leaves for the batch's thread to finish.
struct StagedOutput {
  std::unique_ptr<PendingOutput> Output;       // checked, waiting for its name
  std::optional<std::uint32_t> DirectoryMode;  // a directory entry's mode (SetModeAtEnd)
};

class EntryWorker {
 public:
  EntryWorker();
  ~EntryWorker();
  EntryWorker(const EntryWorker&) = delete;
  EntryWorker& operator=(const EntryWorker&) = delete;

  // Extracts the entry as ExtractEntry does into its place below tree (a tree of this thread's
  // own), all but giving it its name: staged receives the output or the directory's mode.
  ResultCode Extract(const ArchiveView& archive, OutputTree& tree, const std::string& targetPath,
                     const std::string& name, std::int64_t headerOffset, const EntryBounds& bounds,
                     ArchivePasswords* passwords, StagedOutput& staged);

  // Decodes and checks the entry as TestEntry does.
  ResultCode Test(const ArchiveView& archive, std::int64_t headerOffset, const EntryBounds& bounds,
                  ArchivePasswords* passwords);

 private:
  std::unique_ptr<StreamState> State;
  WorkingBuffers Buffers;
};

// The busy mark of the entry extraction, held by a batch for as long as its workers run: a call
// of ExtractEntry made meanwhile from the message pump gets ResultBusy, as during any entry.
class BatchClaim {
 public:
  BatchClaim();
  ~BatchClaim();
  BatchClaim(const BatchClaim&) = delete;
  BatchClaim& operator=(const BatchClaim&) = delete;

  // False when another extraction holds the mark: the batch then works as one thread would.
  bool Held() const { return Claimed; }

  // The batch's thread pumped the messages: the mark stays live.
  void Pumped();

  // Extracts (or tests) the entry on this thread, in the process's own state, with the batch's
  // passwords: what the forms of EntryWorker do, plus the Refresh of the held archive.
  ResultCode Extract(HeldArchive& archive, OutputTree& tree, const std::string& targetPath,
                     const std::string& name, std::int64_t headerOffset, const EntryBounds& bounds,
                     ArchivePasswords* passwords, StagedOutput& staged);
  ResultCode Test(HeldArchive& archive, std::int64_t headerOffset, const EntryBounds& bounds,
                  ArchivePasswords* passwords);

 private:
  bool Claimed = false;
};

}  // namespace archive
