#include "archive/unzip/output/OutputTree.h"

#include <algorithm>
#include <cerrno>

#include "archive/failure/FailureNote.h"
#include "platform/PathLimit.h"

namespace archive {

namespace {

constexpr std::size_t LevelsKeptOpen = 8;

// Calls visit(component) for each non-empty component of path, in order; stops when it returns
// false.
template <typename Visit>
bool ForEachComponent(std::string_view path, Visit visit) {
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find(platform::PathSeparator, start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start && !visit(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// The components of path joined by single separators, as the tree notes the directories it made.
std::string Joined(std::string_view path) {
  std::string joined;
  ForEachComponent(path, [&joined](std::string_view component) {
    if (!joined.empty()) joined += platform::PathSeparator;
    joined += component;
    return true;
  });
  return joined;
}

// Notes why the level name inside parent could not be opened as a directory: a link or a file
// stands there, or the system refused to make it.
void NoteBlockedLevel(platform::DirectoryHandle parent, const std::string& name) {
  const int error = errno;
  switch (platform::StatusAt(parent, name).Kind) {
    case platform::NameKind::Other:
      NoteFailure(FailureReason{FailureKind::LinkInTheWay, 0, 0, name});
      return;
    case platform::NameKind::RegularFile:
      NoteFailure(FailureReason{FailureKind::NotADirectoryInTheWay, 0, 0, name});
      return;
    default:
      NoteFailure(FailureReason{FailureKind::CreateFailed, 0, error, {}});
  }
}

}  // namespace

OutputTree::OutputTree(const std::string& rootPath)
    : Root(platform::OpenDirectory(rootPath)), Made(std::make_shared<MadeDirectories>()) {}

OutputTree::OutputTree(const OutputTree& other, SameRoot)
    : Root(platform::DuplicateDirectory(other.Root)), Made(other.Made) {}

OutputTree::~OutputTree() {
  LeaveLevels(0);
  platform::CloseDirectory(Root);
}

void OutputTree::LeaveLevels(std::size_t depth) {
  while (Levels.size() > depth) {
    platform::CloseDirectory(Levels.back().Handle);
    Levels.pop_back();
  }
}

platform::DirectoryHandle OutputTree::DirectoryOf(std::string_view path, std::string& leaf) {
  const std::size_t cut = path.rfind(platform::PathSeparator);
  const std::string_view directory = cut == std::string_view::npos ? "" : path.substr(0, cut);
  leaf = path.substr(cut == std::string_view::npos ? 0 : cut + 1);
  if (Root == platform::NoDirectory) return platform::NoDirectory;

  // The levels the last walk shares with this one stay, where the deepest of them is still open;
  // each one after them is opened (or made) by its name inside the one above.
  std::size_t shared = 0;
  ForEachComponent(directory, [&](std::string_view name) {
    if (shared == Levels.size() || Levels[shared].Name != name) return false;
    ++shared;
    return true;
  });
  if (shared > 0 && Levels[shared - 1].Handle == platform::NoDirectory) shared = 0;
  std::size_t depth = 0;
  const bool reached = ForEachComponent(directory, [&](std::string_view name) {
    if (depth < shared) {
      ++depth;
      return true;
    }
    LeaveLevels(depth);
    const platform::DirectoryHandle parent = depth == 0 ? Root : Levels[depth - 1].Handle;
    std::string level(name);
    bool made = false;
    const platform::DirectoryHandle next = platform::OpenOrMakeSubdirectory(parent, level, &made);
    if (next == platform::NoDirectory) {
      NoteBlockedLevel(parent, level);
      return false;
    }
    Levels.push_back(Level{std::move(level), next});
    ++depth;
    // Only the deepest levels keep their handles: a deep path costs a few, whatever its depth
    // (and a batch has a tree on each worker).
    if (Levels.size() > LevelsKeptOpen)
      platform::CloseDirectory(Levels[Levels.size() - 1 - LevelsKeptOpen].Handle);
    if (made) {
      std::string path;
      for (const Level& above : Levels) {
        if (!path.empty()) path += platform::PathSeparator;
        path += above.Name;
      }
      const std::lock_guard<std::mutex> lock(Made->Lock);
      Made->Paths.insert(std::move(path));
    }
    return true;
  });
  if (!reached) return platform::NoDirectory;
  LeaveLevels(depth);
  return depth == 0 ? Root : Levels[depth - 1].Handle;
}

bool OutputTree::LinkStaysInside(std::string_view linkPath, std::string_view target) {
  if (target.empty() || target.front() == platform::PathSeparator ||
      target.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::size_t cut = linkPath.rfind(platform::PathSeparator);
  std::size_t depth = 0;
  ForEachComponent(cut == std::string_view::npos ? "" : linkPath.substr(0, cut),
                   [&depth](std::string_view component) {
                     if (component != ".") ++depth;
                     return true;
                   });
  std::size_t up = 0;
  bool down = false;
  return ForEachComponent(target, [&](std::string_view component) {
    if (component == ".") return true;
    if (component != "..") {
      down = true;
      return true;
    }
    return !down && ++up <= depth;
  });
}

void OutputTree::SetModeAtEnd(std::string_view path, std::uint32_t mode) {
  std::string joined = Joined(path);
  const std::lock_guard<std::mutex> lock(Made->Lock);
  if (Made->Paths.count(joined)) PendingModes.emplace_back(std::move(joined), mode);
}

void OutputTree::ApplyDirectoryModes() {
  auto depth = [](const std::string& path) {
    return std::count(path.begin(), path.end(), platform::PathSeparator);
  };
  std::stable_sort(
      PendingModes.begin(), PendingModes.end(),
      [&depth](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
  for (const auto& [path, mode] : PendingModes) {
    std::string leaf;
    const platform::DirectoryHandle directory = DirectoryOf(path + platform::PathSeparator, leaf);
    if (directory != platform::NoDirectory) platform::SetDirectoryPermissions(directory, mode);
  }
  LeaveLevels(0);
  PendingModes.clear();
}

}  // namespace archive
