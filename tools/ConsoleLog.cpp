#include "tools/ConsoleLog.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "archive/TextUtf8.h"
#include "archive/UnZipLib.h"
#include "archive/failure/FailureReason.h"

using namespace archive;

namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t ProgressDelayNs = 500'000'000;     // a short run shows none
constexpr std::int64_t ProgressIntervalNs = 100'000'000;  // ten times a second

// Archives that could not be read at all, as the exit code tells.
bool IsUnreadableArchive(FailureKind kind) {
  return kind == FailureKind::NotAnArchive || kind == FailureKind::ArchiveUnreadable ||
         kind == FailureKind::DirectoryMissing;
}

}  // namespace

ConsoleLog::ConsoleLog(bool quiet)
    : Quiet(quiet), ProgressTerminal(isatty(STDERR_FILENO) == 1), StartedNs(NowNs()) {}

ConsoleLog::~ConsoleLog() {
  ClearProgress();
}

void ConsoleLog::AppendLine(std::string_view line) {
  if (line == ListingNotAnArchive) ListingFailure = true;
  if (Quiet) return;
  ClearProgress();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Out of the process at once: a run that ends early has logged everything up to there.
  std::fflush(stdout);
}

void ConsoleLog::AppendReason(const FailureReason& reason, ReasonScope scope,
                              std::string_view entry) {
  if (scope == ReasonScope::Archive && IsUnreadableArchive(reason.Kind)) UnreadableArchive = true;
  ClearProgress();
  std::string line = "kavunzip-cli: " + ShowableText(Archive) + ": ";
  if (scope == ReasonScope::Entry) line += ShowableText(std::string(entry)) + ": ";
  line += ReasonText(reason) + "\n";
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
}

void ConsoleLog::ShowProgress(const RunProgress& progress) {
  if (!ProgressTerminal) return;
  const std::int64_t now = NowNs();
  if (now - StartedNs < ProgressDelayNs || now - LastShownNs < ProgressIntervalNs) return;
  LastShownNs = now;
  const double seconds = static_cast<double>(now - StartedNs) / 1e9;
  const double megabytes = static_cast<double>(progress.Written) / 1e6;
  const unsigned percent = progress.Declared > 0
                               ? static_cast<unsigned>(std::min<std::uint64_t>(
                                     100, progress.Written * 100 / progress.Declared))
                               : 0;
  std::fprintf(stderr, "\r%3u %% · Datei %llu von %llu · %.1f MB/s\033[K", percent,
               static_cast<unsigned long long>(progress.Entry),
               static_cast<unsigned long long>(std::max(progress.Entries, progress.Entry)),
               megabytes / seconds);
  std::fflush(stderr);
  ProgressShown = true;
}

void ConsoleLog::ClearProgress() {
  if (!ProgressShown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  ProgressShown = false;
}
