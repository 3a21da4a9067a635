// Directories held open, and the files made inside them. Every name given here is a single
// component inside an open directory, and no call follows a symbolic link standing at that name:
// what a name leads to cannot be swapped for a link to elsewhere between a check and a write.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileIo.h"

namespace platform {

using DirectoryHandle = int;
inline constexpr DirectoryHandle NoDirectory = -1;

// Opens the directory at path, following links in it: a directory as the user named it.
DirectoryHandle OpenDirectory(const std::string& path);

// Opens the directory name inside parent, making it first when it is missing (made, when given,
// tells whether it was made here). NoDirectory when the name is a symbolic link, anything but a
// directory, or cannot be made or opened.
DirectoryHandle OpenOrMakeSubdirectory(DirectoryHandle parent, const std::string& name,
                                       bool* made = nullptr);

// Closes the directory and marks the handle closed, so that closing twice does no harm.
void CloseDirectory(DirectoryHandle& directory);

// A second handle of the open directory, closed on its own; NoDirectory where there is none.
DirectoryHandle DuplicateDirectory(DirectoryHandle directory);

// What stands at a name inside a directory: the name itself, a link is not followed.
enum class NameKind {
  Missing,      // nothing of that name
  Directory,    // a directory
  RegularFile,  // a file that may be replaced only where it could be opened for writing
  Other,        // a symbolic link, a FIFO, a socket or a device
  Unusable,     // the name cannot be looked up (too long, no permission, an I/O error)
};
struct NameStatus {
  NameKind Kind;
  FileIdentity Identity;  // for anything but Missing and Unusable
  bool Writable;          // a regular file that the process may open for writing
};
NameStatus StatusAt(DirectoryHandle directory, const std::string& name);

// Creates a new, empty file under a fresh name inside the directory, exclusively (never an
// existing file, never through a link), open for writing, with the permission bits of mode (the
// low nine) less the umask. The name goes to name; NoFile when no file could be made.
FileHandle CreateUniqueFile(DirectoryHandle directory, std::string& name,
                            std::uint32_t mode = 0666);

// Creates a new file inside the directory that has no name yet (O_TMPFILE), open for writing,
// with the permission bits of mode less the umask: it vanishes with its handle unless it is given
// a name (LinkIfFree, LinkUnique), and makes no entry in the directory, and so takes no lock of
// it, until then. NoFile where the file system offers no such files (or the call fails).
FileHandle CreateAnonymousFile(DirectoryHandle directory, std::uint32_t mode = 0666);

// Gives the file of CreateAnonymousFile the name inside the directory, unless something stands
// under it (NameTaken) or the link fails (Failed; e.g. /proc is not there).
enum class RenameOutcome { Renamed, NameTaken, Failed };
RenameOutcome LinkIfFree(FileHandle file, DirectoryHandle directory, const std::string& name);

// Gives the file of CreateAnonymousFile a fresh name inside the directory, as CreateUniqueFile
// names its files; false when it could not be named.
bool LinkUnique(FileHandle file, DirectoryHandle directory, std::string& name);

// Makes a symbolic link to target under a fresh name inside the directory, as CreateUniqueFile
// makes a file; the name goes to name. False when no link could be made.
bool CreateUniqueLink(DirectoryHandle directory, const std::string& target, std::string& name);

// Sets the last-write time of the link name inside the directory (of the link itself).
bool SetLinkTimeUtc(DirectoryHandle directory, const std::string& name, std::int64_t seconds,
                    std::uint32_t nanoseconds);

// Gives the open directory the permissions of mode (PermissionsFor).
void SetDirectoryPermissions(DirectoryHandle directory, std::uint32_t mode);

// Deletes the files that CreateUniqueFile (or CreateUniqueLink) made and that have not been
// renamed or removed since. Safe to call from a signal handler: a program that is ending on a
// signal leaves no half-written file behind.
void RemoveFileInTheMaking();

// The file in the making name, made in from, is to be removed through to (another handle of the
// same directory) from now on: from may be closed.
void MoveFileInTheMaking(DirectoryHandle from, DirectoryHandle to, const std::string& name);

// Has every signal whose default action ends the program (interrupt, terminate, hang-up, quit,
// a broken pipe, the CPU time limit, the user and real-time signals, the faults and the others,
// with or without a core dump) remove the file in the making first; the program then ends as
// that signal would have ended it, by the same signal and with a core dump where it dumps one.
// A signal the program ignores does not end it and stays ignored (SIGPIPE under nohup or from a
// parent that ignores it), and one that has a handler already keeps it. SIGXFSZ is not touched,
// so IgnoreFileSizeLimitSignal may come before or after this; nor are the signals that stop,
// continue or are ignored by default. Called once at program start.
void RemoveFileInTheMakingOnTermination();

// Deletes the file name inside the directory; false when it could not be deleted.
bool RemoveFileAt(DirectoryHandle directory, const std::string& name);

// Gives the file from the name to, replacing a file or link that stood there (never a directory).
bool RenameAt(DirectoryHandle directory, const std::string& from, const std::string& to);

// Gives the file from the name to when nothing stands under that name. NameTaken also where the
// file system cannot tell in the same step: the caller looks and decides.
RenameOutcome RenameIfFree(DirectoryHandle directory, const std::string& from,
                           const std::string& to);

}  // namespace platform
