// The directory tree that entries are extracted into. Its root, the target directory as the user
// named it, is opened once, following links in its own path; the levels below it are walked one
// name at a time and never through a symbolic link, so that no entry can reach outside the root
// through a link that stands in the tree, whoever put it there. The levels that the last walk
// went through stay open: an entry in the same directory walks nothing, and one in a nearby
// directory opens only the levels below the part of the path the two share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/OpenDirectory.h"

namespace archive {

class OutputTree {
 public:
  // The tree below the directory at rootPath. Nothing is made here: a root that cannot be opened
  // lets every walk fail.
  explicit OutputTree(const std::string& rootPath);
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // The directory that holds the last component of path (relative to the root, '/' separators,
  // empty components skipped), with every missing level made on the way; leaf receives that last
  // component, empty for a path that ends in '/'. NoDirectory when a level is a link or anything
  // but a directory, or cannot be made. The handle belongs to the tree and stays valid until the
  // next walk.
  platform::DirectoryHandle DirectoryOf(std::string_view path, std::string& leaf);

 private:
  // One level below the root that the last walk went through, open.
  struct Level {
    std::string Name;
    platform::DirectoryHandle Handle;
  };

  // Closes the levels from depth on.
  void LeaveLevels(std::size_t depth);

  platform::DirectoryHandle Root;
  std::vector<Level> Levels;  // the last walk's levels, from the root down
};

}  // namespace archive
