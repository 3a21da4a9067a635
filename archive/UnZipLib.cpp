#include "archive/UnZipLib.h"

#include <ctime>
#include <string>

#include "archive/DosDateTime.h"
#include "archive/EntryLimits.h"
#include "archive/TextUtf8.h"
#include "archive/ZipRead.h"
#include "archive/unzip.h"
#include "archive/unzip/ArchivePasswords.h"
#include "archive/unzip/HeldArchive.h"
#include "archive/unzip/OutputTree.h"
#include "platform/Directory.h"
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
  std::tm calendar{};
  calendar.tm_year = parts.Year - 1900;
  calendar.tm_mon = parts.Month - 1;
  calendar.tm_mday = parts.Day;
  calendar.tm_hour = parts.Hour;
  calendar.tm_min = parts.Minute;
  calendar.tm_sec = parts.Second;
  calendar.tm_isdst = -1;
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%X", &calendar);
  return std::string(text, length);
}

}  // namespace

std::string FormatListingLine(const std::string& name, std::uint32_t dosDateTime,
                              std::uint64_t unpackedSize) {
  const std::string time = FormatStampTime(dosDateTime);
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

WalkEnd ListArchive(const std::string& path, LineList& lines, bool namesOnly) {
  if (!namesOnly) lines.AppendLine(ListingHeading + ShowableText(path));
  if (!IsZipArchive(path)) {
    if (!namesOnly) lines.AppendLine(ListingNotAnArchive);
    return WalkEnd::Walking;
  }
  ZipDirCursor cursor{};
  int result = OpenZipDirectory(path, cursor);
  if (result == 0 && namesOnly) lines.NoteDirectoryOffset(cursor.DirectoryOffset);
  try {
    while (result == 0) {
      if (namesOnly) {
        lines.AppendEntry(ListedEntry{cursor.Name, cursor.LocalHeaderOffset, cursor.PackedSize,
                                      cursor.UnpackedSize, cursor.UnixMode, cursor.ModifiedTime});
      } else {
        lines.AppendLine(FormatListingLine(cursor.Name, cursor.DosDateTime, cursor.UnpackedSize));
      }
      result = NextZipEntry(cursor);
    }
  } catch (...) {
    CloseZipDirectory(cursor);
    throw;
  }
  CloseZipDirectory(cursor);
  return cursor.End;
}

namespace {

// A name with a component of exactly two dots could reach outside the target directory.
bool LeavesTarget(std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find(platform::PathSeparator, start);
    if (name.substr(start, end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

std::string ResolveTarget(const std::string& target) {
  if (platform::IsAbsolutePath(target)) return target;
  return platform::CurrentDirectory() + platform::PathSeparator + target;
}

}  // namespace

namespace {

// The second walk of a batch: each entry of the names-only listing is extracted as the listing
// hands it out, so that the batch holds no list of its entries, whatever their number.
class EntryExtraction : public LineList {
 public:
  EntryExtraction(const std::string& archive, const std::string& base, LineList& log,
                  EntryLimits& limits, const std::function<bool()>& stop, PasswordSource* passwords)
      : Held(archive),
        Tree(base),
        Passwords(passwords, archive),
        Base(base),
        Log(log),
        Limits(limits),
        Stop(stop) {}
  ~EntryExtraction() override { Tree.ApplyDirectoryModes(); }

  void AppendLine(std::string_view) override {}

  void AppendEntry(const ListedEntry& entry) override {
    if (Stopped || (Stop && Stop())) {
      Stopped = true;
      Result = ResultFormatError;
      return;
    }
    Log.AppendLine(ExtractingEntryPrefix + ShowableText(entry.Name));
    const EntryBounds bounds{entry.PackedSize, entry.UnpackedSize,
                             Limits.LimitOf(entry.LocalHeaderOffset), entry.UnixMode,
                             entry.ModifiedTime};
    const ResultCode entryResult =
        LeavesTarget(entry.Name)
            ? ResultFormatError
            : ExtractEntry(Held, Tree, Base, entry.Name, 0,
                           static_cast<std::int64_t>(entry.LocalHeaderOffset), bounds, &Passwords);
    if (entryResult != ResultOk) Result = entryResult;
  }

  ResultCode Result = ResultOk;

 private:
  HeldArchive Held;
  OutputTree Tree;
  ArchivePasswords Passwords;  // the archive's password, kept for its entries and wiped with it
  const std::string& Base;
  LineList& Log;
  EntryLimits& Limits;
  const std::function<bool()>& Stop;
  bool Stopped = false;
};

}  // namespace

ResultCode ExtractArchive(const std::string& archive, const std::string& target, LineList& log,
                          const std::function<bool()>& stop, PasswordSource* passwords) {
  const std::string base = ResolveTarget(target);
  ForceDirectory(base);
  // A first walk over the directory learns where the entries lie, which the limits need; the
  // second extracts them.
  EntryLimits limits;
  ListArchive(archive, limits, true);
  if (limits.Empty()) return ResultFormatError;
  EntryExtraction extraction(archive, base, log, limits, stop, passwords);
  const WalkEnd end = ListArchive(archive, extraction, true);
  // Entries behind a bad record were never seen: the archive is not extracted in full.
  return end == WalkEnd::BadRecord ? ResultFormatError : extraction.Result;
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
