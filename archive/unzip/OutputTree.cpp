#include "archive/unzip/OutputTree.h"

#include "platform/PathLimit.h"

namespace archive {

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
  std::size_t start = 0;
  while (start < directory.size()) {
    std::size_t end = directory.find(platform::PathSeparator, start);
    if (end == std::string_view::npos) end = directory.size();
    if (end > start) {  // an empty component (a doubled or leading separator) names no level
      platform::DirectoryHandle next = platform::OpenOrMakeSubdirectory(
          level, std::string(directory.substr(start, end - start)));
      if (level != Root) platform::CloseDirectory(level);
      if (next == platform::NoDirectory) return platform::NoDirectory;
      level = next;
    }
    start = end + 1;
  }
  Reached = level;
  ReachedPath = directory;
  return Reached;
}

}  // namespace archive
