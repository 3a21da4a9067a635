// Where an entry's output goes and how it is made: a file, a symbolic link or a directory below
// the output tree, its permissions, time and attributes set before it takes its name, named at
// once or, for a batch's worker, left waiting for its turn (StagedOutput).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/LineList.h"
#include "archive/unzip/EntryWorker.h"
#include "archive/unzip/entry/AcceptedEntry.h"
#include "archive/unzip/output/OutputTree.h"
#include "platform/FileIo.h"
#include "platform/OpenDirectory.h"
#include "platform/PathLimit.h"

namespace archive {

// Where an entry goes: name below the tree, a directory when it ends in '/'.
struct OutputPlace {
  OutputTree& Tree;
  std::string Name;
  std::size_t PathLength;  // of the whole output path, held to the path limit
};

// Where and how an entry's output is made: its place, the archive's files (which it never
// replaces), the DOS attributes, and, for a batch's worker, where the checked output waits.
struct OutputJob {
  const OutputPlace& Place;
  std::span<const platform::FileIdentity> Archive;
  std::uint16_t Attributes = 0;
  StagedOutput* Staged = nullptr;
};

inline constexpr std::uint16_t DirectoryAttribute = 0x10;

inline bool IsDirectoryPath(const std::string& path) {
  return !path.empty() && path.back() == platform::PathSeparator;
}

inline bool HasPermissions(std::uint32_t unixMode) {
  return (unixMode & 0777) != 0;
}

inline bool IsLink(std::uint32_t unixMode) {
  return IsLinkMode(unixMode);
}

// The place of an entry of a batch: the target, a separator and the name; a name that is empty
// or ends in '/' (or has the directory attribute) is a directory.
OutputPlace BatchPlace(OutputTree& tree, const std::string& targetPath, const std::string& name,
                       std::uint16_t attributes);

// Decodes the accepted entry into its output, leaf in directory: a symbolic link of an entry
// made on Unix (unixMode) whose target keeps inside the tree, else a file, with its permissions,
// time and attributes; then names it or stages it (job.Staged). A failed entry leaves nothing.
ResultCode WriteEntryOutput(StreamState& state, AcceptedEntry& accepted, const OutputJob& job,
                            platform::DirectoryHandle directory, const std::string& leaf,
                            std::uint32_t unixMode, EntryExtent* extent);

}  // namespace archive
