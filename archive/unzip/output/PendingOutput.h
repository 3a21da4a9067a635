// The output of one entry while it is being extracted: a new file under a temporary name inside
// the entry's directory, which takes the entry's name only once the entry has been checked.
// Discarding it removes that file alone, so that whatever stood under the entry's name before
// stays as it was when the entry fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/ExtraField.h"
#include "archive/packdefs.h"
#include "platform/FileIo.h"
#include "platform/OpenDirectory.h"

namespace archive {

class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Makes the file in directory that is to become leaf, with the permission bits of mode less the
  // umask; ResultWriteError when no new file can be made there. sources are the files of the
  // archive being read, which the output must never replace; they must outlive this output.
  // anonymous: the file has no name at all until it takes the entry's (where the file system
  // offers such files): a batch's worker, whose directory many workers make files in, spares
  // the directory a lock per file.
  ResultCode Create(platform::DirectoryHandle directory, const std::string& leaf,
                    std::span<const platform::FileIdentity> sources, std::uint32_t mode = 0666,
                    bool anonymous = false);

  // Makes, in place of a file, a symbolic link to target that is to become leaf, in the same way;
  // ResultWriteError when no link can be made there.
  ResultCode CreateLink(platform::DirectoryHandle directory, const std::string& leaf,
                        const std::string& target, std::span<const platform::FileIdentity> sources);

  // Sets the modification time of the link that CreateLink made.
  void SetLinkTime(const ExactTime& time);

  // Holds a handle of the directory of its own, so that the output waits for its Commit after
  // the tree has walked on (a batch's worker hands it to the thread that commits). False when no
  // handle could be had; the output is discarded then.
  bool HoldDirectory();

  // The file being written; time and attributes are set on it before Commit.
  platform::FileHandle& File() { return Handle; }

  // Gives an anonymous file a temporary name, as Create names the others; false when it could not.
  bool NameTemporarily();

  // Gives the file the entry's name where nothing stands under it, at once (a batch's worker,
  // ahead of the entry's turn): nothing is replaced, so TakeBack restores the place as it was.
  // An output named ahead holds no handle of its directory while it waits (one HoldDirectory
  // took is given back). False where the name is in use or the rename failed; the file then
  // waits for Commit, under a temporary name.
  bool NameIfFree();

  // Removes what NameIfFree named, from directory (the one it is in, found anew), where the entry
  // is left out after all; harmless otherwise.
  void TakeBack(platform::DirectoryHandle directory);

  // Whether NameIfFree gave the name.
  bool NamedAlready() const { return NamedAhead; }

  // Closes the file and gives it the entry's name (done already after NameIfFree). What stood under
  // the name is replaced when it is a link, a special file or a file that could be opened for
  // writing, but never a directory or a file of the archive being read. False when the name could
  // not be given; the file is removed then.
  bool Commit();

  // Closes and removes the file. Harmless when there is none.
  void Discard();

 private:
  // Closes the handle HoldDirectory took; the output keeps no directory.
  void LetGoOfDirectory();

  platform::DirectoryHandle Directory = platform::NoDirectory;     // borrowed from the tree
  platform::DirectoryHandle OwnDirectory = platform::NoDirectory;  // HoldDirectory's
  std::string TemporaryName;
  std::string Leaf;
  std::span<const platform::FileIdentity> Sources;
  platform::FileHandle Handle = platform::NoFile;
  bool NamedAhead = false;  // NameIfFree gave the name
  bool Anonymous = false;   // the file has no name yet (CreateAnonymousFile)
};

}  // namespace archive
