#include "archive/source/ArchiveParts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "archive/ByteOrder.h"
#include "archive/packdefs.h"

namespace archive {

namespace {

// Pieces of a cut archive are numbered with three digits or more (name.001); this many missing
// numbers in a row end the search for more.
constexpr int PieceDigits = 3;
constexpr int MissingPiecesInARow = 16;
constexpr int MostPieces = 99999;

// The room of a missing part when no other part tells how large the parts of the set are.
constexpr std::int64_t UsualPartSize = 64 * 1024;

// Of more missing parts than this, the first ones, an ellipsis and the last are named.
constexpr std::size_t MissingPartsNamed = 8;

bool EndsWithIgnoringCase(const std::string& text, const char* suffix) {
  const std::size_t length = std::strlen(suffix);
  if (text.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const char a = text[text.size() - length + i];
    const char b = suffix[i];
    if ((a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) != b) return false;
  }
  return true;
}

// The number of a piece's name (name.001 is 1), with the digits' position; 0 for a name that
// ends in no number of at least three digits behind a dot.
int PieceNumber(const std::string& path, std::size_t& digitsAt) {
  std::size_t at = path.size();
  while (at > 0 && path[at - 1] >= '0' && path[at - 1] <= '9')
    --at;
  const std::size_t digits = path.size() - at;
  if (digits < PieceDigits || digits > 5 || at < 2 || path[at - 1] != '.') return 0;
  digitsAt = at;
  return std::stoi(path.substr(at));
}

std::string PieceName(const std::string& path, std::size_t digitsAt, int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%0*d", PieceDigits, number);
  return path.substr(0, digitsAt) + digits;
}

// The name of disk number disk (from 0) of the split archive whose last part is path (name.zip):
// name.z01 for disk 0, in the letter case of the last part's "z".
std::string SplitPartName(const std::string& path, std::uint32_t disk) {
  const char z = path[path.size() - 3];
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%c%02u", z, disk + 1);
  return path.substr(0, path.size() - 3) + suffix;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsRegularFile(const std::string& path) {
  platform::FileIdentity identity{};
  platform::FileHandle file = platform::OpenReadOnly(path, &identity);
  const bool regular = file != platform::NoFile;
  platform::CloseFile(file);
  return regular;
}

// The disk number of the end record at the end of a split archive's last part: the part holds
// the end record with its comment reaching the end of the file. 0 when none is found.
std::uint32_t LastPartDisk(platform::FileHandle file, std::int64_t size) {
  constexpr std::int64_t Tail = EndRecord::Size + 0xFFFF;
  const std::int64_t start = std::max<std::int64_t>(0, size - Tail);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - start));
  const auto count = static_cast<std::int32_t>(tail.size());
  if (platform::ReadFileAt(file, tail.data(), count, start) != count) return 0;
  for (std::int64_t at = count - EndRecord::Size; at >= 0; --at) {
    const std::uint8_t* record = tail.data() + at;
    if (ReadU32(record) == EndRecordSignature &&
        at + EndRecord::Size + ReadU16(record + EndRecord::CommentLength) == count) {
      const std::uint16_t disk = ReadU16(record + EndRecord::ThisDisk);
      return disk == 0xFFFF ? 0 : disk;
    }
  }
  return 0;
}

}  // namespace

std::unique_ptr<ArchiveParts> ArchiveParts::Open(const std::string& path) {
  std::unique_ptr<ArchiveParts> parts(new ArchiveParts());
  Part main;
  main.Path = path;
  main.File = platform::OpenReadOnly(path, &main.Identity);
  if (main.File == platform::NoFile || !platform::GetFileSize(main.File, main.Size)) {
    platform::CloseFile(main.File);
    return nullptr;
  }

  std::size_t digitsAt = 0;
  if (PieceNumber(path, digitsAt) == 1) {
    // name.001: the pieces that follow it, up to the last one there.
    parts->Parts.push_back(main);
    int missing = 0;
    for (int number = 2; number <= MostPieces && missing < MissingPiecesInARow; ++number) {
      Part piece;
      piece.Path = PieceName(path, digitsAt, number);
      piece.File = platform::OpenReadOnly(piece.Path, &piece.Identity);
      if (piece.File == platform::NoFile || !platform::GetFileSize(piece.File, piece.Size)) {
        platform::CloseFile(piece.File);
        ++missing;
        parts->Parts.push_back(Part{.Path = piece.Path});
        continue;
      }
      missing = 0;
      parts->Parts.push_back(piece);
    }
    while (parts->Parts.back().File == platform::NoFile)
      parts->Parts.pop_back();
    if (parts->Parts.size() > 1) parts->Kind = Shape::Pieces;
  } else if (EndsWithIgnoringCase(path, ".zip") && IsRegularFile(SplitPartName(path, 0))) {
    // name.zip beside name.z01: the last part of a split archive, when its end record says so.
    const std::uint32_t disk = LastPartDisk(main.File, main.Size);
    for (std::uint32_t d = 0; d < disk; ++d) {
      Part part;
      part.Path = SplitPartName(path, d);
      part.File = platform::OpenReadOnly(part.Path, &part.Identity);
      if (part.File != platform::NoFile && !platform::GetFileSize(part.File, part.Size)) {
        platform::CloseFile(part.File);
      }
      parts->Parts.push_back(part);
    }
    parts->Parts.push_back(main);
    parts->Main = parts->Parts.size() - 1;
    if (disk > 0) {
      parts->Kind = Shape::SplitArchive;
      parts->LastDisk = disk;
    }
  } else {
    parts->Parts.push_back(main);
  }
  parts->LayOut();
  return parts;
}

ArchiveParts::~ArchiveParts() {
  for (Part& part : Parts)
    platform::CloseFile(part.File);
}

void ArchiveParts::LayOut() {
  std::int64_t room = 0;
  for (std::size_t i = 0; i + 1 < Parts.size(); ++i) {
    if (Parts[i].File != platform::NoFile) room = std::max(room, Parts[i].Size);
  }
  if (room == 0) room = UsualPartSize;
  std::int64_t start = 0;
  for (Part& part : Parts) {
    if (part.File == platform::NoFile) part.Size = room;
    part.Start = start;
    start += part.Size;
  }
  TotalSize = start;
}

std::int32_t ArchiveParts::ReadAt(void* buffer, std::int32_t count, std::int64_t offset) {
  if (count < 0 || offset < 0) return -1;
  if (Parts.size() == 1) return platform::ReadFileAt(Parts[0].File, buffer, count, offset);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int32_t done = 0;
  // The first part that ends behind the offset.
  auto part =
      std::upper_bound(Parts.begin(), Parts.end(), offset,
                       [](std::int64_t at, const Part& p) { return at < p.Start + p.Size; });
  while (done < count && part != Parts.end()) {
    const std::int64_t within = offset + done - part->Start;
    if (part->File == platform::NoFile) return done > 0 ? done : -1;
    const auto wanted =
        static_cast<std::int32_t>(std::min<std::int64_t>(count - done, part->Size - within));
    const std::int32_t got = platform::ReadFileAt(part->File, out + done, wanted, within);
    if (got < 0) return done > 0 ? done : -1;
    done += got;
    // A part that came back shorter than its size has shrunk: what lies behind is not there.
    if (got < wanted) return done;
    ++part;
  }
  return done;
}

std::vector<std::string> ArchiveParts::MissingParts() const {
  std::vector<std::string> absent;  // of a set of several files, those not there
  for (const Part& part : Parts) {
    if (part.File == platform::NoFile) absent.push_back(FileNameOf(part.Path));
  }
  // The last part alone: every part before it is missing, as many as its end record says, which
  // may be billions; only the names shown are made.
  const bool lastAlone = Kind == Shape::Single;
  const std::size_t count = lastAlone ? LastDisk : absent.size();
  std::vector<std::string> named;
  for (std::size_t i = 0; i < count; ++i) {
    if (count > MissingPartsNamed && i == MissingPartsNamed - 1) {
      named.emplace_back("\u2026");
      i = count - 1;
    }
    named.push_back(lastAlone
                        ? FileNameOf(SplitPartName(Parts[0].Path, static_cast<std::uint32_t>(i)))
                        : std::move(absent[i]));
  }
  return named;
}

std::string ArchiveParts::MissingPartIn(std::int64_t from, std::int64_t to) const {
  for (const Part& part : Parts) {
    if (part.File == platform::NoFile && part.Start < to && from < part.Start + part.Size) {
      return FileNameOf(part.Path);
    }
  }
  // The records of the parts before a lone last part lead behind its end: into the first of them.
  if (Kind == Shape::Single && LastDisk > 0 && to > TotalSize) {
    return FileNameOf(SplitPartName(Parts[0].Path, 0));
  }
  return {};
}

std::int64_t ArchiveParts::DiskStart(std::uint32_t disk) const {
  switch (Kind) {
    case Shape::Pieces:
      return 0;
    case Shape::SplitArchive:
      if (disk < Parts.size()) return Parts[disk].Start;
      break;
    case Shape::Single:
      if (LastDisk == 0 || disk == LastDisk) return 0;
      break;
  }
  // A disk that is not there: its offsets lead behind the end, where nothing can be read.
  return TotalSize + 1;
}

void ArchiveParts::NoteLastDisk(std::uint32_t disk) {
  if (Kind == Shape::Single) LastDisk = disk;
}

platform::FileHandle ArchiveParts::SingleFile() const {
  return Parts.size() == 1 ? Parts[0].File : platform::NoFile;
}

std::vector<platform::FileIdentity> ArchiveParts::Identities() const {
  std::vector<platform::FileIdentity> identities;
  for (const Part& part : Parts) {
    if (part.File != platform::NoFile) identities.push_back(part.Identity);
  }
  return identities;
}

std::string ArchiveSetMainPath(const std::string& path) {
  std::size_t digitsAt = 0;
  if (PieceNumber(path, digitsAt) > 1) {
    const std::string first = PieceName(path, digitsAt, 1);
    return IsRegularFile(first) ? first : path;
  }
  // name.z01 .. name.z99, name.z100 ...: a "z" behind the dot, then two digits or more.
  std::size_t at = path.size();
  while (at > 0 && path[at - 1] >= '0' && path[at - 1] <= '9')
    --at;
  if (path.size() - at >= 2 && at >= 2 && (path[at - 1] == 'z' || path[at - 1] == 'Z') &&
      path[at - 2] == '.') {
    const std::string last = path.substr(0, at) + (path[at - 1] == 'z' ? "ip" : "IP");
    if (IsRegularFile(last)) return last;
  }
  return path;
}

std::vector<std::string> ArchiveSetsOf(const std::vector<std::string>& paths,
                                       const std::vector<std::string>& listed) {
  std::vector<std::string> sets;
  auto named = [&](const std::string& path) {
    return std::ranges::find(listed, path) != listed.end() ||
           std::ranges::find(paths, path) != paths.end() ||
           std::ranges::find(sets, path) != sets.end();
  };
  for (const std::string& path : paths) {
    const std::string main = ArchiveSetMainPath(path);
    if (main == path) {
      sets.push_back(path);
    } else if (!named(main)) {
      sets.push_back(main);
    }
  }
  return sets;
}

}  // namespace archive
