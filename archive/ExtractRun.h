// A run over a list of archives into one target directory, logged line by line as the main
// window shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/LineList.h"
#include "archive/PasswordSource.h"
#include "archive/UnZipLib.h"
#include "archive/source/ArchiveReader.h"

namespace archive {

inline constexpr const char* RunTargetPrefix = "Entpacke in Verzeichnis: ";
inline constexpr const char* RunArchivePrefix = "Entpacke ZIP-Datei ";
inline constexpr const char* RunArchiveFailed = "  FEHLER! Datei wurde nicht entpackt.";
inline constexpr const char* RunStopped = "Abgebrochen.";
inline constexpr const char* RunSummaryPrefix = "Entpacken beendet - ";
inline constexpr const char* RunSummarySuffix = " Fehler";
// The same lines of a test (BatchOptions::TestOnly), which has no target.
inline constexpr const char* TestArchivePrefix = "Teste ZIP-Datei ";
inline constexpr const char* TestArchiveFailed = "  FEHLER! Datei ist fehlerhaft.";
inline constexpr const char* TestSummaryPrefix = "Test beendet - ";

// How far a run has come.
struct RunProgress {
  std::uint64_t Written = 0;   // bytes the run's entries have written, the one in progress too
  std::uint64_t Declared = 0;  // the uncompressed sizes that the archives' directories declare
  std::uint64_t Entry = 0;     // the number of the entry in progress, from 1; 0 before the first
  std::uint64_t Entries = 0;   // the entries the directories declare; at least Entry
};

struct ExtractRunSource {
  int ArchiveCount;                             // taken once, at the start
  std::function<std::string(int)> ArchiveAt;    // path of archive i
  std::function<std::string()> Target;          // read anew for every archive
  std::function<void(int)> BeforeArchive = {};  // called before archive i (may be empty)
  std::function<bool()> Stop = {};  // asked before each archive and entry (may be empty)
  // Asked for the password of an archive's encrypted entries; null: none is asked for, and
  // encrypted entries fail.
  PasswordSource* Passwords = nullptr;
  // The stream archive i is read from, where it is one (standard input): it is extracted by its
  // local headers as they come. Null, or an empty function: the file at its path.
  std::function<ArchiveReader*(int)> StreamAt = {};
  // Told how far the run has come when an entry begins and ends, and at every pump in between;
  // may be empty. With it, the directories of the archives after the first are read for their
  // totals before the run (the first one's come from its own walk).
  std::function<void(const RunProgress&)> Progress = {};
  // What the run does with the entries: extract all (the default), some, or only test them.
  BatchOptions Options = {};
};

// Writes the target line, then for each archive its line, its entries' lines and a failure
// line when it failed, and last the count of failed archives. Returns that count. The log is
// not cleared here; the reasons of failures go to it beside the lines (LineList::AppendReason).
// Stop is asked before each archive and entry, and at every pump of the engine in between. Once
// it answers true the run ends at once: the entry in progress ends at the decoder's next pump and
// fails (its output removed, with the reason that it was stopped), an archive left unfinished
// fails as usual, the archives after it are left alone, and "Abgebrochen." comes before the
// count.
int ExtractArchiveList(const ExtractRunSource& source, LineList& log);

}  // namespace archive
