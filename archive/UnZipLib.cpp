#include "archive/UnZipLib.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "archive/DosDateTime.h"
#include "archive/EntryLimits.h"
#include "archive/LocalHeaderWalk.h"
#include "archive/RunObserver.h"
#include "archive/TextUtf8.h"
#include "archive/ZipRead.h"
#include "archive/batch/ArchiveBatch.h"
#include "archive/batch/EntryRules.h"
#include "archive/batch/ParallelExtraction.h"
#include "archive/failure/FailureNote.h"
#include "archive/unzip.h"
#include "archive/unzip/encryption/ArchivePasswords.h"
#include "archive/unzip/input/HeldArchive.h"
#include "archive/unzip/output/OutputTree.h"
#include "platform/Directory.h"
#include "platform/FileIo.h"
#include "platform/MessagePump.h"
#include "platform/PathLimit.h"

namespace archive {

namespace {

// The time of day of a stamp in the user's long time format (the locale's %X). Date and time
// must both be valid although only the time is shown.
std::string FormatStampTime(std::uint32_t dosDateTime) {
  const DosDateTimeParts parts = DecodeDosDateTime(dosDateTime);
  if (!IsValidDate(parts.Year, parts.Month, parts.Day)) {
    throw StampConversionError(InvalidDateMessage);
  }
  if (!IsValidTime(parts.Hour, parts.Minute, parts.Second)) {
    throw StampConversionError(InvalidTimeMessage);
  }
  const std::tm calendar = LocalCalendarTime(parts);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%X", &calendar);
  return std::string(text, length);
}

// The time column of an entry whose stamp does not convert: the listing goes on with it.
constexpr const char* UnconvertedTime = "??:??:??";

// One listing line with the time already formatted.
std::string ListingLine(const std::string& name, const std::string& time,
                        std::uint64_t unpackedSize) {
  const std::string shown = ShowableText(name);
  std::string line = shown.substr(0, Utf8BytesOfCharacters(shown, ListingNameMaxWidth));
  const std::size_t nameWidth = Utf8CharacterCount(line);
  if (nameWidth < ListingNameMinWidth) line.append(ListingNameMinWidth - nameWidth, ' ');
  line += "  ";
  line += time;
  // The column holds sizes of up to 12 digits; a larger one widens it.
  const std::string size = std::to_string(unpackedSize) + " byte";
  if (size.size() < ListingSizeWidth) line.append(ListingSizeWidth - size.size(), ' ');
  line += size;
  return line;
}

// The text listing's lines: each entry with its time, or "??:??:??" where its stamp does not
// convert; the message of the first such stamp is kept for the end of the listing.
class TextListing {
 public:
  TextListing(LineList& lines, const std::function<bool(std::string_view)>& selects)
      : Lines(lines), Selects(selects) {}

  void Entry(const std::string& name, std::uint32_t dosDateTime, std::uint64_t unpackedSize) {
    if (Selects && !Selects(name)) return;
    std::string time;
    try {
      time = FormatStampTime(dosDateTime);
    } catch (const StampConversionError& error) {
      if (!StampError) StampError = error.what();
      time = UnconvertedTime;
    }
    Lines.AppendLine(ListingLine(name, time, unpackedSize));
  }

  // After the listing: the error of a stamp that did not convert, once.
  void Finish() const {
    if (StampError) throw StampConversionError(*StampError);
  }

 private:
  LineList& Lines;
  const std::function<bool(std::string_view)>& Selects;
  std::optional<std::string> StampError;
};

// A walk that found no directory to go by, or one whose first record is bad: the entries are
// then taken from the local headers, where the file holds any. An empty directory is no damage.
bool DirectoryUnreadable(int openResult, WalkEnd end) {
  return openResult < 0 || (openResult == 1 && end == WalkEnd::BadRecord);
}

// Walks the located directory: text listing lines into listing, or, without one, names-only
// items into lines. openResult receives how the directory opened.
WalkEnd WalkDirectory(const LocatedDirectory& located, LineList& lines, TextListing* listing,
                      int& openResult) {
  ZipDirCursor cursor{};
  int result = openResult = OpenZipDirectory(located, cursor);
  if (result == 0 && !listing) lines.NoteDirectoryOffset(cursor.DirectoryOffset);
  while (result == 0) {
    if (!listing) {
      ListedEntry entry{cursor.Name,         cursor.LocalHeaderOffset, cursor.PackedSize,
                        cursor.UnpackedSize, cursor.UnixMode,          cursor.ModifiedTime};
      entry.RecordedHeaderOffset = cursor.RecordedHeaderOffset;
      entry.Method = cursor.Method;
      entry.Flags = cursor.Flags;
      entry.Crc = cursor.Crc;
      entry.DosDateTime = cursor.DosDateTime;
      entry.AesKeyBits = cursor.AesKeyBits;
      entry.AesMethod = cursor.AesMethod;
      lines.AppendEntry(entry);
    } else {
      listing->Entry(cursor.Name, cursor.DosDateTime, cursor.UnpackedSize);
    }
    result = NextZipEntry(cursor);
  }
  CloseZipDirectory(cursor);
  return cursor.End;
}

// What the driver knows of an entry found by its local header: nothing beyond it.
EntryBounds LocalHeaderBounds() {
  EntryBounds bounds;
  bounds.LocalHeaderOnly = true;
  return bounds;
}

// The size the listing shows of an entry found by its local header: the header's, or, where it
// leaves the sizes to a descriptor, what decoding the data gives.
std::uint64_t ListedSize(const LocalHeaderRecord& record, const EntryExtent& extent) {
  return record.SizesDeferred && extent.OutputSize >= 0
             ? static_cast<std::uint64_t>(extent.OutputSize)
             : record.UnpackedSize;
}

// Lists the entries of the local headers: each one read, and its data decoded where only that
// tells where it ends. False when the file holds no local header at all.
bool ListLocalEntries(const std::string& path, TextListing& listing) {
  HeldArchive held(path);
  if (!held.Refresh()) return false;
  ArchiveReader& reader = held.Reader();
  const std::int64_t first = FindFirstLocalHeader(reader);
  if (first < 0) return false;
  for (std::int64_t offset = first;;) {
    LocalHeaderRecord record;
    if (!ReadLocalHeaderRecord(reader, offset, record)) break;
    EntryExtent extent = DeclaredExtent(record);
    if (record.SizesDeferred) MeasureEntry(held, offset, LocalHeaderBounds(), extent);
    listing.Entry(record.Name, record.DosDateTime, ListedSize(record, extent));
    const std::int64_t next = NextRecordOffset(reader, extent);
    if (next <= offset || RecordAt(reader, next) != RecordKind::LocalHeader) break;
    offset = next;
  }
  return true;
}

}  // namespace

std::string FormatListingLine(const std::string& name, std::uint32_t dosDateTime,
                              std::uint64_t unpackedSize) {
  return ListingLine(name, FormatStampTime(dosDateTime), unpackedSize);
}

WalkEnd ListArchive(const std::string& path, LineList& lines, bool namesOnly,
                    const std::function<bool(std::string_view)>& selects) {
  if (!namesOnly) lines.AppendLine(ListingHeading + ShowableText(path));
  TextListing listing(lines, selects);
  const bool isArchive = IsZipArchive(path);
  LocatedDirectory located;
  int openResult = -1;
  WalkEnd end = WalkEnd::Walking;
  if (isArchive && LocateZipDirectory(path, located) == 0) {
    end = WalkDirectory(located, lines, namesOnly ? nullptr : &listing, openResult);
  }
  located = {};  // its files are closed before anything else reads the archive
  if (!namesOnly && DirectoryUnreadable(openResult, end) && ListLocalEntries(path, listing)) {
    // Found by the local headers alone: the archive is damaged, which the listing says at its end.
    lines.AppendLine(ListingNotAnArchive);
    listing.Finish();
    return WalkEnd::BadRecord;
  }
  if (!isArchive && !namesOnly) lines.AppendLine(ListingNotAnArchive);
  listing.Finish();
  return end;
}

namespace {

// Why a file is no archive that can be read: the system's refusal to open it, or none.
FailureReason WhyNoArchive(const std::string& path) {
  if (platform::IsExistingDirectory(path)) return {FailureKind::ArchiveUnreadable, 0, EISDIR, {}};
  errno = 0;
  platform::FileHandle file = platform::OpenReadOnly(path);
  if (file == platform::NoFile) return {FailureKind::ArchiveUnreadable, 0, errno, {}};
  platform::CloseFile(file);
  return {FailureKind::NotAnArchive};
}

std::string ResolveTarget(const std::string& target) {
  if (platform::IsAbsolutePath(target)) return target;
  return platform::CurrentDirectory() + platform::PathSeparator + target;
}

// The batch's walk over the directory: the limits of the overlap check and, for a batch on
// workers, every entry as the names-only listing hands it out, so that the directory is walked
// once. A plan of more than PlanLimit entries (about 130 bytes each) is given up, and so is one
// for entries extracted one after the other, whose memory stays that of the limits alone: the
// entries are then taken from a second walk, as it hands them out.
class PlannedEntries : public LineList {
 public:
  static constexpr std::size_t PlanLimit = 32768;

  // directoryBytes: the size of the directory, whose records take at least 46 bytes each; a plan
  // takes room for as many at once, so that it is not copied while it grows.
  PlannedEntries(bool keep, std::int64_t directoryBytes) : Keeping(keep) {
    if (keep) {
      constexpr std::int64_t leastRecord = 46;
      Entries.reserve(static_cast<std::size_t>(
          std::clamp<std::int64_t>(directoryBytes / leastRecord, 0, PlanLimit)));
    }
  }

  void AppendLine(std::string_view) override {}
  void AppendEntry(const ListedEntry& entry) override {
    Limits.AppendEntry(entry);
    if (!Keeping) return;
    if (Entries.size() == PlanLimit) {
      Keeping = false;
      Entries = {};
      return;
    }
    Entries.push_back(entry);
  }
  void NoteDirectoryOffset(std::uint64_t offset) override { Limits.NoteDirectoryOffset(offset); }

  // The entries of the plan; none where it was given up.
  std::span<const ListedEntry> Kept() const { return Entries; }

  // Hands the entries to the extraction in their order: from the plan, or from a second walk.
  WalkEnd HandTo(LineList& extraction, const LocatedDirectory& located, WalkEnd firstEnd,
                 int& openResult) const {
    if (!Keeping) return WalkDirectory(located, extraction, nullptr, openResult);
    for (const ListedEntry& entry : Entries)
      extraction.AppendEntry(entry);
    return firstEnd;
  }

  EntryLimits Limits;

 private:
  bool Keeping;
  std::vector<ListedEntry> Entries;
};

// Extracts the entries one after the other, as the plan hands them out.
class EntryExtraction : public LineList, private ArchiveBatch {
 public:
  using ArchiveBatch::ArchiveBatch;
  ~EntryExtraction() override { Tree.ApplyDirectoryModes(); }

  void AppendLine(std::string_view) override {}

  void AppendEntry(const ListedEntry& entry) override {
    const std::size_t index = Index++;
    if (!Options.Chooses(entry.Name)) return;
    if (Stopped || (Stop && Stop())) {
      Stopped = true;
      Result = ResultFormatError;
      return;
    }
    Log.AppendLine(Options.EntryPrefix() + ShowableText(entry.Name));
    const std::uint64_t headerOffset = Limits.HeaderOffsetOf(index);
    const EntryBounds bounds = BoundsOf(entry, Limits);
    ClearFailure();
    ResultCode entryResult;
    if (RefusedBeforeDecoding(Limits, headerOffset, entry.Name, Options.TestOnly)) {
      entryResult = ResultFormatError;
    } else if (Options.TestOnly) {
      entryResult = TestEntry(Held, static_cast<std::int64_t>(headerOffset), bounds, &Passwords);
    } else if (Options.KeepExisting && ExistsBelow(Base, entry.Name)) {
      Log.AppendReason({FailureKind::KeptExisting}, ReasonScope::Entry, entry.Name);
      return;
    } else {
      entryResult = ExtractEntry(Held, Tree, Base, entry.Name, 0,
                                 static_cast<std::int64_t>(headerOffset), bounds, &Passwords);
    }
    if (entryResult != ResultOk) {
      Result = entryResult;
      Log.AppendReason(EntryFailure(TakeFailure(entryResult), Parts.get(), entry, headerOffset),
                       ReasonScope::Entry, entry.Name);
    }
  }

  ResultCode Result = ResultOk;

 private:
  std::size_t Index = 0;  // of the entry in the listing
  bool Stopped = false;
};

// Extracts the entries of the local headers, from the first on, until one cannot be read or the
// walk meets the central directory. Every entry gets its log line. ResultOk when every entry
// succeeded and the walk ended at the directory; otherwise a failure code: that of the last
// failed entry, or ResultFormatError where the walk stopped on damage. found, when given, is the
// walk over a damaged archive instead of its directory: it learns whether the file holds a local
// header at all, and where it does the reason goes into the log before the entries. A stop during
// the search for the first header ends it, with the stop as the archive's reason (found then
// true: there is no other reason to give).
ResultCode ExtractLocalEntries(HeldArchive& held, const std::string& archive,
                               const std::string& base, LineList& log,
                               const std::function<bool()>& stop, PasswordSource* passwords,
                               const BatchOptions& options, bool* found = nullptr) {
  if (found) *found = false;
  if (!held.Refresh()) return ResultFormatError;
  ArchiveReader& reader = held.Reader();
  // A large file that holds no archive is read through: the window stays responsive meanwhile,
  // and a stop ends the search.
  bool stopped = false;
  const std::int64_t first = FindFirstLocalHeader(reader, [&] {
    platform::RunMessagePumpHook();
    return !(stopped = stop && stop());
  });
  if (stopped) log.AppendReason({FailureKind::Stopped}, ReasonScope::Archive);
  if (first < 0) {
    if (found) *found = stopped;  // no reason beside the stop's
    return ResultFormatError;
  }
  if (found) {
    *found = true;
    log.AppendReason({FailureKind::NoDirectory}, ReasonScope::Archive);
  }
  OutputTree tree(base);
  ArchivePasswords archivePasswords(passwords, archive);
  ResultCode result = ResultOk;
  bool complete = false;
  for (std::int64_t offset = first;;) {
    LocalHeaderRecord record;
    if (!ReadLocalHeaderRecord(reader, offset, record)) break;
    if (stop && stop()) break;
    EntryExtent extent = DeclaredExtent(record);
    ResultCode entryResult = ResultOk;
    bool decoded = false;
    ClearFailure();
    if (options.Chooses(record.Name)) {
      log.AppendLine(options.EntryPrefix() + ShowableText(record.Name));
      if (options.TestOnly) {
        entryResult = TestEntry(held, offset, LocalHeaderBounds(), &archivePasswords, &extent);
        decoded = true;
      } else if (IsRefusedName(record.Name)) {
        NoteRefusedName(record.Name);
        entryResult = ResultFormatError;  // not extracted; its data is gone through below
      } else if (options.KeepExisting && ExistsBelow(base, record.Name)) {
        log.AppendReason({FailureKind::KeptExisting}, ReasonScope::Entry, record.Name);
      } else {
        entryResult = ExtractEntry(held, tree, base, record.Name, 0, offset, LocalHeaderBounds(),
                                   &archivePasswords, &extent);
        decoded = true;
      }
    }
    if (entryResult != ResultOk) {
      result = entryResult;
      log.AppendReason(TakeFailure(entryResult), ReasonScope::Entry, record.Name);
    }
    // An entry left out, or one that failed before its data was decoded (a refused name, a file
    // that could not be made), is gone through now where only its data tells where it ends.
    if ((!decoded || entryResult != ResultOk) && extent.DataEnd < 0 && record.SizesDeferred) {
      MeasureEntry(held, offset, LocalHeaderBounds(), extent);
    }
    const std::int64_t next = NextRecordOffset(reader, extent);
    const RecordKind kind = next > offset ? RecordAt(reader, next) : RecordKind::Other;
    if (kind != RecordKind::LocalHeader) {
      complete = kind == RecordKind::EndOfEntries;
      break;
    }
    offset = next;
  }
  tree.ApplyDirectoryModes();
  return complete || result != ResultOk ? result : ResultFormatError;
}

}  // namespace

ResultCode ExtractArchive(const std::string& archive, const std::string& target, LineList& log,
                          const std::function<bool()>& stop, PasswordSource* passwords,
                          const BatchOptions& options) {
  const std::string base = ResolveTarget(target);
  if (!options.TestOnly) ForceDirectory(base);
  LocatedDirectory located;
  int openResult = -1;
  WalkEnd firstEnd = WalkEnd::Walking;
  std::shared_ptr<ArchiveParts> opened;  // one open for the look, the directory and the entries
  if (IsZipArchive(archive, &opened) &&
      LocateZipDirectory(archive, located, std::move(opened)) == 0) {
    const std::vector<std::string> missing = located.Archive->MissingParts();
    if (!missing.empty()) {
      std::string names = missing.front();
      for (std::size_t i = 1; i < missing.size(); ++i)
        names += ", " + missing[i];
      log.AppendReason({FailureKind::MissingPart, 0, 0, names}, ReasonScope::Archive);
    }
    // The first walk over the directory learns where the entries lie, which the limits need
    // before the first entry is extracted, and makes the plan of the entries where it keeps one.
    PlannedEntries plan(WorkersFor(options, std::numeric_limits<std::size_t>::max()) > 1,
                        located.Place.End - located.Place.Start);
    firstEnd = WalkDirectory(located, plan, nullptr, openResult);
    EntryLimits& limits = plan.Limits;
    if (!limits.Empty()) {
      if (RunObserver* const run = CurrentRunObserver())
        run->ArchiveDeclares(limits.Count(), limits.DeclaredBytes());
      limits.Prepare(*located.Archive);
      ResultCode result = ResultOk;
      WalkEnd end = firstEnd;
      const int workers = WorkersFor(options, limits.Count());
      std::optional<ParallelExtraction> parallel;
      if (workers > 1) {
        parallel.emplace(archive, base, log, limits, stop, passwords, located.Archive, options,
                         workers);
      }
      if (parallel && parallel->Ready()) {
        parallel->Foresee(plan.Kept());
        end = plan.HandTo(*parallel, located, firstEnd, openResult);
        result = parallel->Finish();
      } else {
        parallel.reset();
        EntryExtraction extraction(archive, base, log, limits, stop, passwords, located.Archive,
                                   options);
        end = plan.HandTo(extraction, located, firstEnd, openResult);
        result = extraction.Result;
      }
      // Entries behind a bad record were never seen: the archive is not extracted in full.
      if (end == WalkEnd::BadRecord) {
        log.AppendReason({FailureKind::DirectoryDamaged}, ReasonScope::Archive);
        return ResultFormatError;
      }
      return result;
    }
  }
  located = {};  // its files are closed before the local headers are read
  // A stop during the search for the end record left the archive unread.
  if (stop && stop()) {
    log.AppendReason({FailureKind::Stopped}, ReasonScope::Archive);
    return ResultFormatError;
  }
  if (!DirectoryUnreadable(openResult, firstEnd)) {
    log.AppendReason({FailureKind::NoEntries}, ReasonScope::Archive);
    return ResultFormatError;
  }
  // No directory to go by: the entries of the local headers, where the file holds any. The
  // archive is damaged, and counts as failed however its entries fare.
  HeldArchive held(archive);
  bool found = false;
  ExtractLocalEntries(held, archive, base, log, stop, passwords, options, &found);
  if (!found) log.AppendReason(WhyNoArchive(archive), ReasonScope::Archive);
  return ResultFormatError;
}

ResultCode ExtractStreamedArchive(ArchiveReader& stream, const std::string& name,
                                  const std::string& target, LineList& log,
                                  const std::function<bool()>& stop, PasswordSource* passwords,
                                  const BatchOptions& options) {
  const std::string base = ResolveTarget(target);
  if (!options.TestOnly) ForceDirectory(base);
  HeldArchive held(stream);
  return ExtractLocalEntries(held, name, base, log, stop, passwords, options);
}

namespace {

// The entries of a names-only listing, kept.
class CollectedEntries : public LineList {
 public:
  void AppendLine(std::string_view) override {}
  void AppendEntry(const ListedEntry& entry) override { Entries.push_back(entry); }

  std::vector<ListedEntry> Entries;
};

// An archive's directory read whole, for work on single entries: each entry, where its header
// stands and what the others claim.
struct DirectoryRead {
  LocatedDirectory Located;  // holds the archive's files open for the limits' questions
  EntryLimits Limits;
  CollectedEntries Listed;
};

bool ReadDirectory(const std::string& path, DirectoryRead& read) {
  if (!IsZipArchive(path) || LocateZipDirectory(path, read.Located) != 0) return false;
  int openResult = -1;
  const WalkEnd end = WalkDirectory(read.Located, read.Limits, nullptr, openResult);
  if (DirectoryUnreadable(openResult, end)) return false;
  WalkDirectory(read.Located, read.Listed, nullptr, openResult);
  read.Limits.Prepare(*read.Located.Archive);
  return true;
}

}  // namespace

ResultCode WriteEntries(const std::string& archive, const std::vector<std::string>& names,
                        platform::FileHandle out, LineList& log, PasswordSource* passwords) {
  DirectoryRead read;
  if (!ReadDirectory(archive, read)) {
    log.AppendReason(IsZipArchive(archive) ? FailureReason(FailureKind::DirectoryMissing)
                                           : WhyNoArchive(archive),
                     ReasonScope::Archive);
    return ResultFormatError;
  }
  HeldArchive held(archive);
  ArchivePasswords archivePasswords(passwords, archive);
  ResultCode result = ResultOk;
  for (const std::string& name : names) {
    const auto& entries = read.Listed.Entries;
    const auto found = std::ranges::find(entries, name, &ListedEntry::Name);
    ClearFailure();
    ResultCode entryResult = ResultFormatError;
    if (found == entries.end()) {
      NoteFailure({FailureKind::NoSuchEntry, 0, 0, name});
    } else {
      const std::uint64_t offset =
          read.Limits.HeaderOffsetOf(static_cast<std::size_t>(found - entries.begin()));
      entryResult = read.Limits.IsRefused(offset)
                        ? (NoteFailure(FailureKind::OverlappingData), ResultFormatError)
                        : TestEntry(held, static_cast<std::int64_t>(offset),
                                    BoundsOf(*found, read.Limits), &archivePasswords, nullptr, out);
    }
    if (entryResult != ResultOk) {
      result = entryResult;
      log.AppendReason(TakeFailure(entryResult), ReasonScope::Entry, name);
    }
  }
  return result;
}

bool DescribeArchive(const std::string& path,
                     const std::function<void(const ListedEntry&, std::string_view)>& each) {
  DirectoryRead read;
  if (!ReadDirectory(path, read)) return false;
  HeldArchive held(path);
  for (std::size_t i = 0; i < read.Listed.Entries.size(); ++i) {
    const ListedEntry& entry = read.Listed.Entries[i];
    std::vector<std::uint8_t> target;
    if (IsLinkMode(entry.UnixMode) && entry.UnpackedSize <= platform::PathLimit) {
      const auto offset = static_cast<std::int64_t>(read.Limits.HeaderOffsetOf(i));
      if (read.Limits.IsRefused(static_cast<std::uint64_t>(offset)) ||
          TestEntry(held, offset, BoundsOf(entry, read.Limits), nullptr, nullptr, platform::NoFile,
                    &target) != ResultOk) {
        target.clear();
      }
    }
    each(entry, std::string_view(reinterpret_cast<const char*>(target.data()), target.size()));
  }
  return true;
}

void ForceDirectory(const std::string& path) {
  std::string directory = path;
  if (!directory.empty() && directory.back() == platform::PathSeparator) directory.pop_back();
  // The root (now empty) is never made.
  if (directory.empty() || IsExistingDirectory(directory)) return;
  const std::size_t cut = directory.rfind(platform::PathSeparator);
  const std::string parent =
      cut == std::string::npos ? std::string() : directory.substr(0, cut + 1);
  ForceDirectory(parent);
  platform::MakeDirectory(directory);
}

bool IsExistingDirectory(const std::string& path) {
  return platform::IsExistingDirectory(path);
}

}  // namespace archive
