#include "archive/unzip/PendingOutput.h"

ResultCode PendingOutput::Create(platform::DirectoryHandle directory, const std::string& leaf,
                                 const platform::FileIdentity& source) {
  // What stands under the name is looked at before any work, so that an entry that could never
  // take its name fails at once, as a file that cannot be created does.
  if (leaf.empty()) return ResultWriteError;  // an empty path names no file
  const platform::NameStatus status = platform::StatusAt(directory, leaf);
  switch (status.Kind) {
    case platform::NameKind::Missing:
    case platform::NameKind::Other:  // a link or special file is replaced, never written through
      break;
    case platform::NameKind::RegularFile:
      if (!status.Writable || status.Identity == source) return ResultWriteError;
      break;
    case platform::NameKind::Directory:
    case platform::NameKind::Unusable:
      return ResultWriteError;
  }
  Handle = platform::CreateUniqueFile(directory, TemporaryName);
  if (Handle == platform::NoFile) return ResultWriteError;
  Directory = directory;
  Leaf = leaf;
  return ResultOk;
}

bool PendingOutput::Commit() {
  platform::CloseFile(Handle);
  if (!platform::RenameAt(Directory, TemporaryName, Leaf)) {
    Discard();
    return false;
  }
  TemporaryName.clear();
  return true;
}

void PendingOutput::Discard() {
  platform::CloseFile(Handle);
  if (!TemporaryName.empty()) platform::RemoveFileAt(Directory, TemporaryName);
  TemporaryName.clear();
}
