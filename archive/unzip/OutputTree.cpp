#include "archive/unzip/OutputTree.h"

#include <algorithm>

#include "platform/PathLimit.h"

namespace archive {

namespace {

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

}  // namespace

OutputTree::OutputTree(const std::string& rootPath) : Root(platform::OpenDirectory(rootPath)) {}

OutputTree::~OutputTree() {
  ForgetReached();
  platform::CloseDirectory(Root);
}

void OutputTree::ForgetReached() {
  if (Reached != Root) platform::CloseDirectory(Reached);
  Reached = platform::NoDirectory;
  ReachedPath.clear();
}

platform::DirectoryHandle OutputTree::DirectoryOf(std::string_view path, std::string& leaf) {
  const std::size_t cut = path.rfind(platform::PathSeparator);
  const std::string_view directory = cut == std::string_view::npos ? "" : path.substr(0, cut);
  leaf = path.substr(cut == std::string_view::npos ? 0 : cut + 1);
  if (Reached != platform::NoDirectory && directory == ReachedPath) return Reached;

  ForgetReached();
  if (Root == platform::NoDirectory) return platform::NoDirectory;
  platform::DirectoryHandle level = Root;
  std::string joined;  // the components walked so far, as the tree notes what it made
  const bool reached = ForEachComponent(directory, [&](std::string_view component) {
    joined += joined.empty() ? "" : "/";
    joined += component;
    bool made = false;
    platform::DirectoryHandle next =
        platform::OpenOrMakeSubdirectory(level, std::string(component), &made);
    if (level != Root) platform::CloseDirectory(level);
    level = next;
    if (made) Made.insert(joined);
    return next != platform::NoDirectory;
  });
  if (!reached) return platform::NoDirectory;
  Reached = level;
  ReachedPath = directory;
  return Reached;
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
  std::string joined;
  ForEachComponent(path, [&joined](std::string_view component) {
    joined += joined.empty() ? "" : "/";
    joined += component;
    return true;
  });
  if (Made.count(joined)) PendingModes.emplace_back(std::move(joined), mode);
}

void OutputTree::ApplyDirectoryModes() {
  auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '/'); };
  std::stable_sort(
      PendingModes.begin(), PendingModes.end(),
      [&depth](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
  ForgetReached();
  for (const auto& [path, mode] : PendingModes) {
    std::string leaf;
    const platform::DirectoryHandle directory = DirectoryOf(path + "/", leaf);
    if (directory != platform::NoDirectory) platform::SetDirectoryPermissions(directory, mode);
    ForgetReached();
  }
  PendingModes.clear();
}

}  // namespace archive
