// The entries of one archive extracted (or tested) side by side: the batch's thread walks the
// directory and hands each entry to a pool of workers, which decode it into its file under a
// temporary name; the batch's thread then commits the entries in the archive's order (names,
// links, directory modes), writes the log and pumps the messages meanwhile. Files, log lines,
// reasons and results are those of one entry after the other:
//   - an entry whose path is, or lies above or below, the path of one in flight waits until
//     that one is committed (NameConflicts: a directory entry orders nothing below it), and
//     --keep-existing looks only then;
//   - an encrypted entry while no password is held is decided by the batch's thread, after
//     every entry before it, so that the question comes where it always comes; a worker whose
//     copy of the password turned out wrong leaves its entry to the batch's thread likewise;
//   - at a stop every worker ends its entry at its next pump; the first entry in order that
//     did not finish is logged as stopped and nothing behind it is kept;
//   - an entry that takes long beside the rest (Foresee) is begun first where no entry before it
//     shares its path, and is committed at its turn as any other.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "archive/EntryLimits.h"
#include "archive/LineList.h"
#include "archive/PasswordSource.h"
#include "archive/UnZipLib.h"
#include "archive/source/ArchiveParts.h"

namespace archive {

class ParallelExtraction : public LineList {
 public:
  // The batch over the archive into base, with workers threads (2 or more), reading the archive
  // through parts (as the directory was read). limits must outlive it.
  ParallelExtraction(const std::string& archive, const std::string& base, LineList& log,
                     EntryLimits& limits, const std::function<bool()>& stop,
                     PasswordSource* passwords, const std::shared_ptr<ArchiveParts>& parts,
                     const BatchOptions& options, int workers);
  ~ParallelExtraction() override;

  // Whether the batch could start its workers (and hold the busy mark of the extraction); when
  // not, the caller extracts one entry after the other.
  bool Ready() const;

  // The plan of the entries that AppendEntry will be given, in their order, where there is one:
  // the entries that take long beside the rest are begun at once (committed in their turn).
  void Foresee(std::span<const ListedEntry> entries);

  void AppendLine(std::string_view) override {}
  // The entries of the names-only listing, as it hands them out.
  void AppendEntry(const ListedEntry& entry) override;

  // Waits for every entry, commits the rest and gives the directories their modes. The result:
  // ResultOk when every entry succeeded, else the code of the last that failed.
  ResultCode Finish();

 private:
  class Batch;
  std::unique_ptr<Batch> Impl;
};

// How many workers a batch of entries gets: the number asked for (0: one per core, at most 8),
// at most MostWorkers and entries; 1 where the entries are to be done one after the other (a fault
// hook counts the operations in order).
int WorkersFor(const BatchOptions& options, std::size_t entries);

}  // namespace archive
