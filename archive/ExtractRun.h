// A run over a list of archives into one target directory, logged line by line as the main
// window shows it.
#pragma once

#include <functional>
#include <string>

#include "archive/LineList.h"
#include "archive/PasswordSource.h"
#include "archive/source/ArchiveReader.h"

namespace archive {

inline constexpr const char* RunTargetPrefix = "Entpacke in Verzeichnis: ";
inline constexpr const char* RunArchivePrefix = "Entpacke ZIP-Datei ";
inline constexpr const char* RunArchiveFailed = "  FEHLER! Datei wurde nicht entpackt.";
inline constexpr const char* RunStopped = "Abgebrochen.";
inline constexpr const char* RunSummaryPrefix = "Entpacken beendet - ";
inline constexpr const char* RunSummarySuffix = " Fehler";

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
};

// Writes the target line, then for each archive its line, its entries' lines and a failure
// line when it failed, and last the count of failed archives. Returns that count. The log is
// not cleared here.
// Once Stop answers true the run ends after the entry in progress: an archive left unfinished
// fails as usual, the archives after it are left alone, and "Abgebrochen." comes before the
// count.
int ExtractArchiveList(const ExtractRunSource& source, LineList& log);

}  // namespace archive
