#include "archive/ExtractRun.h"

#include <algorithm>
#include <cstdint>

#include "archive/RunObserver.h"
#include "archive/TextUtf8.h"
#include "archive/UnZipLib.h"

namespace archive {

namespace {

// Sums up what the directory of a names-only listing declares.
class DeclaredContents : public LineList {
 public:
  void AppendLine(std::string_view) override {}
  void AppendEntry(const ListedEntry& entry) override {
    ++Entries;
    Bytes += entry.UnpackedSize;
  }

  std::uint64_t Entries = 0;
  std::uint64_t Bytes = 0;
};

// Follows the run's entries for its progress, and passes its stop on to the engine's pumps. The
// totals of the first archive come from its own walk before its entries (ArchiveDeclares), those
// of the others from a walk over their directories at the start.
class RunTracker : public RunObserver {
 public:
  RunTracker(const std::function<void(const RunProgress&)>& progress,
             const std::function<bool()>& stop, RunProgress others)
      : Progress(progress), Stop(stop), Now(others) {}

  // The run goes on to its archive-th archive.
  void ArchiveBegins(int archive) { First = archive == 0; }

  void ArchiveDeclares(std::uint64_t entries, std::uint64_t bytes) override {
    if (!First) return;  // counted at the start
    Now.Entries += entries;
    Now.Declared += bytes;
  }

  void EntryBegins() override {
    ++Now.Entry;
    Now.Entries = std::max(Now.Entries, Now.Entry);
    InEntry = true;
    Tell(0);
  }
  void EntryWritten(std::int64_t bytes) override {
    if (InEntry) Tell(bytes);
  }
  // Entries decoded side by side: the entry in progress is the first not yet ended.
  void EntriesWritten(std::int64_t bytes) override {
    if (!Progress) return;
    RunProgress shown = Now;
    shown.Entry = std::min(Now.Entry + 1, std::max(Now.Entries, Now.Entry));
    shown.Written =
        std::max(Now.Written, Done + static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)));
    Now.Written = shown.Written;
    Progress(shown);
  }
  void EntryEnds(std::int64_t bytes) override {
    Done += static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0));
    InEntry = false;
    Tell(0);
  }
  bool StopAsked() override { return Stop(); }

 private:
  void Tell(std::int64_t current) {
    if (!Progress) return;
    // Never backwards: the bytes told of entries decoded side by side are counted again as each
    // ends.
    Now.Written = std::max(Now.Written,
                           Done + static_cast<std::uint64_t>(std::max<std::int64_t>(current, 0)));
    Progress(Now);
  }

  const std::function<void(const RunProgress&)>& Progress;
  const std::function<bool()>& Stop;
  RunProgress Now;
  std::uint64_t Done = 0;  // bytes of the entries that ended
  bool InEntry = false;
  bool First = false;  // the run is at its first archive
};

// The entries and bytes that the directories of the run's archives after the first declare.
RunProgress DeclaredTotals(const ExtractRunSource& source) {
  RunProgress totals;
  for (int i = 1; i < source.ArchiveCount; ++i) {
    if (source.StreamAt && source.StreamAt(i)) continue;  // a stream is read once, as it comes
    DeclaredContents contents;
    ListArchive(source.ArchiveAt(i), contents, true);
    totals.Entries += contents.Entries;
    totals.Declared += contents.Bytes;
  }
  return totals;
}

}  // namespace

int ExtractArchiveList(const ExtractRunSource& source, LineList& log) {
  const bool testing = source.Options.TestOnly;
  if (!testing) log.AppendLine(RunTargetPrefix + ShowableText(source.Target()));
  int failures = 0;
  // Once Stop has answered true the run asks it no more. A stop asked for during the very last
  // entry after its last pump leaves nothing undone and so is not noted.
  bool stopped = false;
  const std::function<bool()> stop = [&] {
    return stopped || (stopped = source.Stop && source.Stop());
  };
  RunTracker tracker(source.Progress, stop,
                     source.Progress ? DeclaredTotals(source) : RunProgress{});
  const ObservedRun observed(tracker);
  for (int i = 0; i < source.ArchiveCount && !stop(); ++i) {
    if (source.BeforeArchive) source.BeforeArchive(i);
    tracker.ArchiveBegins(i);
    const std::string archive = source.ArchiveAt(i);
    log.AppendLine((testing ? TestArchivePrefix : RunArchivePrefix) + ShowableText(archive));
    ArchiveReader* const stream = source.StreamAt ? source.StreamAt(i) : nullptr;
    const std::string target = testing ? std::string() : source.Target();
    const ResultCode result =
        stream ? ExtractStreamedArchive(*stream, archive, target, log, stop, source.Passwords,
                                        source.Options)
               : ExtractArchive(archive, target, log, stop, source.Passwords, source.Options);
    if (result != ResultOk) {
      ++failures;
      log.AppendLine(testing ? TestArchiveFailed : RunArchiveFailed);
    }
  }
  if (stopped) log.AppendLine(RunStopped);
  log.AppendLine((testing ? TestSummaryPrefix : RunSummaryPrefix) + std::to_string(failures) +
                 RunSummarySuffix);
  return failures;
}

}  // namespace archive
