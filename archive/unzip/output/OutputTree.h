// The directory tree that entries are extracted into. Its root, the target directory as the user
// named it, is opened once, following links in its own path; the levels below it are walked one
// name at a time and never through a symbolic link, so that no entry can reach outside the root
// through a link that stands in the tree, whoever put it there. The levels that the last walk
// went through stay open: an entry in the same directory walks nothing, and one in a nearby
// directory opens only the levels below the part of the path the two share. Of a deep path only
// the deepest 8 levels stay open (a batch has a tree on each of its workers); a walk that shares
// no open level with the last starts at the root again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/OpenDirectory.h"

namespace archive {

class OutputTree {
 public:
  // The tree below the directory at rootPath. Nothing is made here: a root that cannot be opened
  // lets every walk fail.
  explicit OutputTree(const std::string& rootPath);
  // A tree over the same root as other, for another thread of its batch: the directories either
  // makes count as made by both.
  struct SameRoot {};
  OutputTree(const OutputTree& other, SameRoot);
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // The directory that holds the last component of path (relative to the root, '/' separators,
  // empty components skipped), with every missing level made on the way; leaf receives that last
  // component, empty for a path that ends in '/'. NoDirectory when a level is a link or anything
  // but a directory, or cannot be made. The handle belongs to the tree and stays valid until the
  // next walk.
  platform::DirectoryHandle DirectoryOf(std::string_view path, std::string& leaf);

  // Whether a symbolic link at linkPath (below the root) to target keeps inside the tree
  // wherever it is followed: the target is relative, its ".." components all come first and go
  // up no further than the link's own directory lies below the root. Links made only under this
  // rule always lead to a place inside the tree, also through each other.
  static bool LinkStaysInside(std::string_view linkPath, std::string_view target);

  // Notes that the directory of a directory entry (path ending in '/') is to get the permissions
  // of mode, if this tree made it. They are given at the end (ApplyDirectoryModes): a directory
  // that its own mode keeps closed must not keep out the entries that go into it.
  void SetModeAtEnd(std::string_view path, std::uint32_t mode);

  // Gives the noted directories their permissions, the deepest first.
  void ApplyDirectoryModes();

 private:
  // One level below the root that the last walk went through, open.
  struct Level {
    std::string Name;
    platform::DirectoryHandle Handle;
  };

  // Closes the levels from depth on.
  void LeaveLevels(std::size_t depth);

  // The directories the trees of one batch made, their components joined; shared by its threads.
  struct MadeDirectories {
    std::mutex Lock;
    std::set<std::string> Paths;
  };

  platform::DirectoryHandle Root;
  std::vector<Level> Levels;  // the last walk's levels, from the root down
  std::shared_ptr<MadeDirectories> Made;
  std::vector<std::pair<std::string, std::uint32_t>> PendingModes;  // ApplyDirectoryModes
};

}  // namespace archive
