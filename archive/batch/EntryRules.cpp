#include "archive/batch/EntryRules.h"

#include <algorithm>
#include <limits>

#include "archive/failure/FailureNote.h"
#include "archive/packdefs.h"
#include "platform/Directory.h"
#include "platform/FileIo.h"

namespace archive {

namespace {

bool LeavesTarget(std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find(platform::PathSeparator, start);
    if (name.substr(start, end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool NamesNothing(std::string_view name) {
  return name.find_first_not_of(platform::PathSeparator) == std::string_view::npos;
}

}  // namespace

bool IsRefusedName(std::string_view name) {
  return LeavesTarget(name) || NamesNothing(name);
}

void NoteRefusedName(std::string_view name) {
  NoteFailure(LeavesTarget(name) ? FailureKind::PathOutsideTarget : FailureKind::NameEmpty);
}

bool RefusedBeforeDecoding(const EntryLimits& limits, std::uint64_t headerOffset,
                           std::string_view name, bool testOnly) {
  if (limits.IsRefused(headerOffset)) {
    NoteFailure(FailureKind::OverlappingData);
    return true;
  }
  if (testOnly || !IsRefusedName(name)) return false;
  NoteRefusedName(name);
  return true;
}

EntryBounds BoundsOf(const ListedEntry& entry, ClaimedBytes& claims) {
  EntryBounds bounds;
  bounds.DirectoryPackedSize = entry.PackedSize;
  bounds.DirectoryUnpackedSize = entry.UnpackedSize;
  bounds.Claims = &claims;
  bounds.UnixMode = entry.UnixMode;
  bounds.DirectoryTime = entry.ModifiedTime;
  return bounds;
}

bool ExistsBelow(const std::string& base, const std::string& name) {
  if (name.empty() || name.back() == platform::PathSeparator) return false;
  platform::FileIdentity identity{};
  const std::string path = base + platform::PathSeparator + name;
  return platform::GetPathIdentity(path, identity) && !platform::IsExistingDirectory(path);
}

FailureReason EntryFailure(FailureReason reason, const ArchiveParts* parts,
                           const ListedEntry& entry, std::uint64_t headerOffset) {
  if (!parts || reason.Kind == FailureKind::Stopped) return reason;
  const auto from = static_cast<std::int64_t>(headerOffset);
  const auto size = static_cast<std::int64_t>(
      std::min<std::uint64_t>(entry.PackedSize, std::numeric_limits<std::int32_t>::max()));
  const auto header = static_cast<std::int64_t>(LocalHeader::Size + entry.Name.size());
  std::string missing = parts->MissingPartIn(from, from + header + size);
  if (!missing.empty()) reason = {FailureKind::MissingPart, 0, 0, std::move(missing)};
  return reason;
}

}  // namespace archive
