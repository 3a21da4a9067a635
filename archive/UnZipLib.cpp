#include "archive/UnZipLib.h"

#include <ctime>
#include <string>

#include "archive/DosDateTime.h"
#include "archive/EntryLimits.h"
#include "archive/TextUtf8.h"
#include "archive/ZipRead.h"
#include "archive/unzip.h"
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

ResultCode ExtractArchive(const std::string& archive, const std::string& target, LineList& log,
                          const std::function<bool()>& stop) {
  const std::string base = ResolveTarget(target);
  ForceDirectory(base);
  MemoryLineList listing;
  const WalkEnd end = ListArchive(archive, listing, true);
  const std::vector<ListedEntry>& entries = listing.Entries;
  if (entries.empty()) return ResultFormatError;

  const std::vector<std::int64_t> limits = EntryDataLimits(entries, listing.DirectoryOffset);
  HeldArchive held(archive);
  OutputTree tree(base);
  ResultCode result = ResultOk;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (stop && stop()) return ResultFormatError;
    const ListedEntry& entry = entries[i];
    log.AppendLine(ExtractingEntryPrefix + ShowableText(entry.Name));
    const EntryBounds bounds{entry.PackedSize, entry.UnpackedSize, limits[i], entry.UnixMode,
                             entry.ModifiedTime};
    const ResultCode entryResult =
        LeavesTarget(entry.Name)
            ? ResultFormatError
            : ExtractEntry(held, tree, base, entry.Name, 0,
                           static_cast<std::int64_t>(entry.LocalHeaderOffset), bounds);
    if (entryResult != ResultOk) result = entryResult;
  }
  tree.ApplyDirectoryModes();
  // Entries behind a bad record were never seen: the archive is not extracted in full.
  if (end == WalkEnd::BadRecord) result = ResultFormatError;
  return result;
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
