/*
 * Builds an entry's output under a temporary name or none, then gives it the final name or removes
 * it. Create or CreateLink comes first and records the directory, leaf and sources that the later
 * steps use. NameIfFree may give the name early, which leaves Commit nothing to do; otherwise
 * Commit gives it, replacing only what MayReplace allows. Anonymous, TemporaryName and NamedAhead
 * tell which of these stages the output has reached.
 */
#include "archive/unzip/output/PendingOutput.h"

#include <algorithm>

#include "archive/failure/FailureNote.h"

namespace archive {

namespace {

// Whether the output may take the place of what stands under its name.
bool MayReplace(const platform::NameStatus& status,
                std::span<const platform::FileIdentity> sources) {
  switch (status.Kind) {
    case platform::NameKind::Missing:
    case platform::NameKind::Other:  // a link or special file is replaced, never written through
      return true;
    case platform::NameKind::RegularFile:
      // Compares identities rather than names, so a file of the archive is refused whatever leaf
      // the entry asks for.
      return status.Writable && std::ranges::find(sources, status.Identity) == sources.end();
    case platform::NameKind::Directory:
    case platform::NameKind::Unusable:
      return false;
  }
  return false;
}

}  // namespace

// Discard must run first: Directory may be the same handle as OwnDirectory, and removing the
// temporary file needs it open.
PendingOutput::~PendingOutput() {
  Discard();
  platform::CloseDirectory(OwnDirectory);
}

bool PendingOutput::HoldDirectory() {
  if (OwnDirectory != platform::NoDirectory || Directory == platform::NoDirectory) return true;
  OwnDirectory = platform::DuplicateDirectory(Directory);
  if (OwnDirectory == platform::NoDirectory) {
    NoteSystemFailure(FailureKind::CreateFailed);
    Discard();
    return false;
  }
  // Needs both handles, so it comes before Directory is overwritten. An anonymous file has no
  // temporary name and skips it.
  if (!TemporaryName.empty()) platform::MoveFileInTheMaking(Directory, OwnDirectory, TemporaryName);
  Directory = OwnDirectory;
  return true;
}

ResultCode PendingOutput::Create(platform::DirectoryHandle directory, const std::string& leaf,
                                 std::span<const platform::FileIdentity> sources,
                                 std::uint32_t mode, bool anonymous) {
  if (leaf.empty()) return ResultWriteError;  // an empty path names no file
  if (anonymous) Handle = platform::CreateAnonymousFile(directory, mode);
  // When no anonymous file could be made, Handle is still NoFile and the next line falls back to a
  // named one.
  Anonymous = Handle != platform::NoFile;
  if (!Anonymous) Handle = platform::CreateUniqueFile(directory, TemporaryName, mode);
  if (Handle == platform::NoFile) return ResultWriteError;
  Directory = directory;
  Leaf = leaf;
  Sources = sources;
  return ResultOk;
}

ResultCode PendingOutput::CreateLink(platform::DirectoryHandle directory, const std::string& leaf,
                                     const std::string& target,
                                     std::span<const platform::FileIdentity> sources) {
  if (leaf.empty() || !platform::CreateUniqueLink(directory, target, TemporaryName)) {
    return ResultWriteError;
  }
  Directory = directory;
  Leaf = leaf;
  Sources = sources;
  return ResultOk;
}

void PendingOutput::SetLinkTime(const ExactTime& time) {
  platform::SetLinkTimeUtc(Directory, TemporaryName, time.Seconds, time.Nanoseconds);
}

bool PendingOutput::NameTemporarily() {
  if (!Anonymous) return true;
  if (!platform::LinkUnique(Handle, Directory, TemporaryName)) return false;
  // From here on Commit and Discard treat the file like one that Create named; Handle stays open.
  Anonymous = false;
  return true;
}

bool PendingOutput::NameIfFree() {
  if (Anonymous) {
    if (platform::LinkIfFree(Handle, Directory, Leaf) == platform::RenameOutcome::Renamed) {
      platform::CloseFile(Handle);
      Anonymous = false;
      NamedAhead = true;
      LetGoOfDirectory();
      return true;
    }
    // Commit looks at what stands under the name, as for any other; the file waits under a
    // temporary name meanwhile, and holds no handle of its own.
    if (NameTemporarily()) platform::CloseFile(Handle);
    // If the temporary name failed too, Handle stays open and Anonymous stays set, so the file
    // survives until Commit tries once more.
    return false;
  }
  if (TemporaryName.empty()) return false;
  // The handle is closed even if the rename then fails, so times and attributes must be set before
  // this call. TemporaryName is kept in that case for Commit to use.
  platform::CloseFile(Handle);
  if (platform::RenameIfFree(Directory, TemporaryName, Leaf) != platform::RenameOutcome::Renamed) {
    return false;
  }
  TemporaryName.clear();
  NamedAhead = true;
  LetGoOfDirectory();
  return true;
}

// The caller supplies the directory because NameIfFree let go of it; Leaf is still held. Clearing
// NamedAhead makes a second call do nothing.
void PendingOutput::TakeBack(platform::DirectoryHandle directory) {
  if (NamedAhead && directory != platform::NoDirectory) platform::RemoveFileAt(directory, Leaf);
  NamedAhead = false;
}

void PendingOutput::LetGoOfDirectory() {
  platform::CloseDirectory(OwnDirectory);
  Directory = platform::NoDirectory;
}

bool PendingOutput::Commit() {
  // Has to come before everything else, since Directory is already NoDirectory for an output named
  // ahead.
  if (NamedAhead) return true;
  if (!NameTemporarily()) {
    NoteSystemFailure(FailureKind::CreateFailed);
    Discard();
    return false;
  }
  platform::CloseFile(Handle);
  // Most names are new: one step gives the name. Only a name in use is looked at.
  bool named = false;
  switch (platform::RenameIfFree(Directory, TemporaryName, Leaf)) {
    case platform::RenameOutcome::Renamed:
      named = true;
      break;
    case platform::RenameOutcome::NameTaken: {
      const platform::NameStatus status = platform::StatusAt(Directory, Leaf);
      if (!MayReplace(status, Sources)) {
        NoteFailure(status.Kind == platform::NameKind::Directory ? FailureKind::DirectoryInTheWay
                                                                 : FailureKind::NotReplaceable);
        break;
      }
      // Unlike RenameIfFree, this rename takes the place of what stands there, so it is reached
      // only after MayReplace agreed.
      named = platform::RenameAt(Directory, TemporaryName, Leaf);
      if (!named) NoteSystemFailure(FailureKind::CreateFailed);
      break;
    }
    case platform::RenameOutcome::Failed:
      NoteSystemFailure(FailureKind::CreateFailed);
      break;
  }
  if (!named) {
    Discard();
    return false;
  }
  // With the name forgotten, the Discard in the destructor leaves the finished file alone.
  TemporaryName.clear();
  return true;
}

// Leaves NamedAhead untouched: a file that already has its final name is removed by TakeBack, not
// here.
void PendingOutput::Discard() {
  platform::CloseFile(Handle);  // an anonymous file goes with its handle
  Anonymous = false;
  if (!TemporaryName.empty()) platform::RemoveFileAt(Directory, TemporaryName);
  TemporaryName.clear();
}

}  // namespace archive
