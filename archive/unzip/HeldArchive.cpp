#include "archive/unzip/HeldArchive.h"

namespace archive {

bool HeldArchive::Refresh() {
  platform::FileIdentity now{};
  if (File != platform::NoFile && platform::GetPathIdentity(Path, now) && now == Opened) {
    return true;
  }
  platform::CloseFile(File);
  File = platform::OpenReadOnly(Path, &Opened);
  return File != platform::NoFile;
}

}  // namespace archive
