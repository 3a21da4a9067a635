// The operations the user interface calls: the contents listing of one archive and the
// extraction of one whole archive into a directory.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/LineList.h"
#include "archive/PasswordSource.h"
#include "archive/packdefs.h"
#include "archive/source/ArchiveReader.h"
#include "platform/FileIo.h"

namespace archive {

// Raised by the text listing when an entry's time stamp is no valid calendar date or time of
// day. The message is the one the user sees.
class StampConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* ListingHeading = "INHALT VON ZIP-DATEI: ";
inline constexpr const char* ListingNotAnArchive = "FEHLER! Datei kann nicht entpackt werden.";
inline constexpr const char* InvalidDateMessage = "Ungültiges Argument zum Codieren des Datums";
inline constexpr const char* InvalidTimeMessage = "Ungültiges Argument zum Codieren der Uhrzeit";

// Column widths of a listing line, in characters.
inline constexpr std::size_t ListingNameMinWidth = 25;
inline constexpr std::size_t ListingNameMaxWidth = 80;
inline constexpr std::size_t ListingSizeWidth = 17;

// Walks the archive's central directory and appends one line per entry to lines.
// Text listing (namesOnly false): a heading, then name, time and size of each entry, or a line
// saying that the file cannot be unpacked. An entry whose stamp does not convert shows
// "??:??:??" as its time; once the listing is complete, StampConversionError is thrown with the
// message of the first such stamp. An archive whose directory cannot be found or read is listed
// from its local headers (LocalHeaderWalk.h), as far as they can be read, and its listing ends
// with the line saying that it cannot be unpacked. Names-only: where the central directory
// starts (NoteDirectoryOffset), then each entry's name with its local header offset and the
// sizes the directory records (AppendEntry), nothing else.
// Returns how the directory walk ended (Walking when no walk took place; BadRecord for a
// listing from the local headers).
// selects, when given, chooses the entries of the text listing by their decoded names.
WalkEnd ListArchive(const std::string& path, LineList& lines, bool namesOnly,
                    const std::function<bool(std::string_view)>& selects = {});

inline constexpr const char* ExtractingEntryPrefix = "   Entpacke ";
inline constexpr const char* TestingEntryPrefix = "   Teste ";

// The most workers a batch decodes with.
inline constexpr int MostWorkers = 64;

// What a batch does beyond extracting every entry.
struct BatchOptions {
  // Decode and check every entry (CRC-32, authentication code, bounds) and write nothing: a test
  // of the archive, whose entries' lines read "   Teste NAME". Names are not judged as paths.
  bool TestOnly = false;
  // The entries to work on, by their decoded names; empty: all. The others are left out without
  // a line of their own.
  std::function<bool(std::string_view)> Selects;
  // A file that stands under an entry's name already is left as it is; the entry is skipped (not
  // failed), with a note beside the log (FailureKind::KeptExisting).
  bool KeepExisting = false;
  // The threads that decode entries side by side, at most MostWorkers; 1: one entry after the
  // other on the calling thread; 0: one per core, at most 8. Files, log lines, reasons and results
  // are the same for every number.
  int Workers = 0;

  bool Chooses(std::string_view name) const { return !Selects || Selects(name); }
  const char* EntryPrefix() const { return TestOnly ? TestingEntryPrefix : ExtractingEntryPrefix; }
};

// Extracts every entry of the archive into target, appending "   Entpacke " and the entry's
// name to log before each entry. A relative target is resolved against the current directory
// once, here. The target and its missing parents are made first, also when the file turns out
// to be no archive. Names with a ".." component, and names with no component at all, are refused
// with ResultFormatError, and so are entries whose header and data reach into what another
// entry's local header or the central directory claims (EntryLimits). No entry is written
// through a link below the target. The result is ResultOk only when every entry succeeded, else
// the code of the last entry that failed; ResultFormatError when the archive yields no entries
// or its directory ends at a bad record. An archive whose directory cannot be found or read is
// extracted by its local headers, as far as they can be read, and counts as failed
// (ResultFormatError) however its entries fare.
// stop, when given, is asked before each entry; once it answers true, the archive ends there with
// ResultFormatError, as it is not extracted in full. passwords, when given, is asked for the
// password of the archive's encrypted entries (PasswordSource.h); without it they fail with
// ResultEncrypted. options choose entries, keep existing files or only test (then the target is
// not made).
ResultCode ExtractArchive(const std::string& archive, const std::string& target, LineList& log,
                          const std::function<bool()>& stop = {},
                          PasswordSource* passwords = nullptr, const BatchOptions& options = {});

// Extracts the entries of an archive read from a stream (standard input), which cannot be
// sought: by its local headers, one after the other, as they come (LocalHeaderWalk.h). name is
// what the archive is called in a password prompt. ResultOk when every entry succeeded and the
// walk met the central directory; otherwise the code of the last entry that failed, or
// ResultFormatError where the stream ended or broke off before the directory.
ResultCode ExtractStreamedArchive(ArchiveReader& stream, const std::string& name,
                                  const std::string& target, LineList& log,
                                  const std::function<bool()>& stop = {},
                                  PasswordSource* passwords = nullptr,
                                  const BatchOptions& options = {});

// Writes the bytes of the entries named, in the order named, to out (standard output), each the
// first entry of its name in the directory, checked as extraction checks it: bytes handed out
// before a check fails stay handed out. A name the archive lacks fails with
// FailureKind::NoSuchEntry. Reasons go to log (which gets no lines). ResultOk when every entry
// was written in full and checked; else the code of the last that failed.
ResultCode WriteEntries(const std::string& archive, const std::vector<std::string>& names,
                        platform::FileHandle out, LineList& log,
                        PasswordSource* passwords = nullptr);

// Hands out each entry of the archive's directory with what its record says and, for a symbolic
// link made on Unix, the target its data holds (empty where that cannot be read). False when the
// archive has no directory that can be read.
bool DescribeArchive(const std::string& path,
                     const std::function<void(const ListedEntry&, std::string_view)>& each);

// Makes the directory path and every missing directory above it; failures are silent.
void ForceDirectory(const std::string& path);

// True when path names an existing directory.
bool IsExistingDirectory(const std::string& path);

// One line of the text listing: name (control characters escaped, then cut to 80 characters and
// filled to 25), two blanks, the time of day in the user's long time format, and the size with
// " byte" right-aligned in 17 columns (wider for sizes of more than 12 digits).
std::string FormatListingLine(const std::string& name, std::uint32_t dosDateTime,
                              std::uint64_t unpackedSize);

}  // namespace archive
