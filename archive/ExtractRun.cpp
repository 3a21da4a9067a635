#include "archive/ExtractRun.h"

#include "archive/TextUtf8.h"
#include "archive/UnZipLib.h"

namespace archive {

int ExtractArchiveList(const ExtractRunSource& source, LineList& log) {
  log.AppendLine(RunTargetPrefix + ShowableText(source.Target()));
  int failures = 0;
  // Once Stop has answered true the run asks it no more. A stop asked for during the very last
  // entry leaves nothing undone and so is not noted.
  bool stopped = false;
  const std::function<bool()> stop = [&] {
    return stopped || (stopped = source.Stop && source.Stop());
  };
  for (int i = 0; i < source.ArchiveCount && !stop(); ++i) {
    if (source.BeforeArchive) source.BeforeArchive(i);
    const std::string archive = source.ArchiveAt(i);
    log.AppendLine(RunArchivePrefix + ShowableText(archive));
    ArchiveReader* const stream = source.StreamAt ? source.StreamAt(i) : nullptr;
    const ResultCode result =
        stream
            ? ExtractStreamedArchive(*stream, archive, source.Target(), log, stop, source.Passwords)
            : ExtractArchive(archive, source.Target(), log, stop, source.Passwords);
    if (result != ResultOk) {
      ++failures;
      log.AppendLine(RunArchiveFailed);
    }
  }
  if (stopped) log.AppendLine(RunStopped);
  log.AppendLine(RunSummaryPrefix + std::to_string(failures) + RunSummarySuffix);
  return failures;
}

}  // namespace archive
