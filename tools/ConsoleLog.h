// What kavunzip-cli writes while it works: the log on standard output, exactly as the window
// writes its lines (left out with -q); on standard error one line for each failed entry and
// each archive that could not be read, "kavunzip-cli: ARCHIVE: ENTRY: REASON", and, when standard
// error is a terminal, a progress line of a long run, rewritten in place and cleared at its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/ExtractRun.h"
#include "archive/LineList.h"

class ConsoleLog : public archive::LineList {
 public:
  explicit ConsoleLog(bool quiet);
  ~ConsoleLog() override;

  // The archive that the reasons from now on are about.
  void SetArchive(std::string_view archive) { Archive = archive; }

  void AppendLine(std::string_view line) override;
  void AppendReason(const archive::FailureReason& reason, archive::ReasonScope scope,
                    std::string_view entry) override;

  // Shows how far the run has come, from half a second into it on, at most ten times a second.
  void ShowProgress(const archive::RunProgress& progress);
  // Takes the progress line away, where one is shown.
  void ClearProgress();

  // Some archive could not be read at all (no archive, unreadable, no directory to go by).
  bool SawUnreadableArchive() const { return UnreadableArchive; }
  // Some line said that the file cannot be unpacked (a listing of no archive).
  bool SawListingFailure() const { return ListingFailure; }

 private:
  bool Quiet;
  bool ProgressTerminal;  // standard error is a terminal
  std::string Archive;
  bool UnreadableArchive = false;
  bool ListingFailure = false;
  bool ProgressShown = false;
  std::int64_t StartedNs;
  std::int64_t LastShownNs = 0;
};
