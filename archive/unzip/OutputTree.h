// The directory tree that entries are extracted into. Its root, the target directory as the user
// named it, is opened once, following links in its own path; the levels below it are walked one
// name at a time and never through a symbolic link, so that no entry can reach outside the root
// through a link that stands in the tree, whoever put it there. The directory that the last walk
// reached stays open: the entries of one directory do not walk the tree again.
#pragma once

#include <string>
#include <string_view>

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
  void ForgetReached();

  platform::DirectoryHandle Root;
  platform::DirectoryHandle Reached = platform::NoDirectory;  // the last walk's directory (may
                                                              // be Root itself)
  std::string ReachedPath;  // its path below the root, as the walk was asked for it
};

}  // namespace archive
