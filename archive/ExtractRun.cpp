#include "archive/ExtractRun.h"

#include "archive/TextUtf8.h"
#include "archive/UnZipLib.h"

int ExtractArchiveList(const ExtractRunSource& source, LineList& log) {
  log.AppendLine(RunTargetPrefix + ShowableText(source.Target()));
  int failures = 0;
  for (int i = 0; i < source.ArchiveCount; ++i) {
    if (source.BeforeArchive) source.BeforeArchive(i);
    const std::string archive = source.ArchiveAt(i);
    log.AppendLine(RunArchivePrefix + ShowableText(archive));
    if (ExtractArchive(archive, source.Target(), log) != ResultOk) {
      ++failures;
      log.AppendLine(RunArchiveFailed);
    }
  }
  log.AppendLine(RunSummaryPrefix + std::to_string(failures) + RunSummarySuffix);
  return failures;
}
