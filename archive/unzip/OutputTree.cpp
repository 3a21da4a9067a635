#include "archive/unzip/OutputTree.h"

#include "platform/PathLimit.h"

namespace archive {

OutputTree::OutputTree(const std::string& rootPath) : Root(platform::OpenDirectory(rootPath)) {}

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

  // The levels the last walk shares with this one stay; each one after them is opened (or made)
  // by its name inside the one above.
  std::size_t depth = 0;
  std::size_t start = 0;
  while (start < directory.size()) {
    std::size_t end = directory.find(platform::PathSeparator, start);
    if (end == std::string_view::npos) end = directory.size();
    if (end > start) {  // an empty component (a doubled or leading separator) names no level
      const std::string_view name = directory.substr(start, end - start);
      if (depth < Levels.size() && Levels[depth].Name == name) {
        ++depth;
      } else {
        LeaveLevels(depth);
        const platform::DirectoryHandle parent = depth == 0 ? Root : Levels[depth - 1].Handle;
        std::string level(name);
        const platform::DirectoryHandle next = platform::OpenOrMakeSubdirectory(parent, level);
        if (next == platform::NoDirectory) return platform::NoDirectory;
        Levels.push_back(Level{std::move(level), next});
        ++depth;
      }
    }
    start = end + 1;
  }
  LeaveLevels(depth);
  return depth == 0 ? Root : Levels[depth - 1].Handle;
}

}  // namespace archive
