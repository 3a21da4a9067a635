// An archive held open across the entries of one batch, so that each entry does not open and
// close it again. Before each entry it is checked to be still the file its path names: an
// archive replaced meanwhile (renamed over, removed) is opened anew, or fails, just as opening
// the path for that entry would.
#pragma once

#include <string>

#include "platform/FileIo.h"

namespace archive {

class HeldArchive {
 public:
  explicit HeldArchive(std::string path) : Path(std::move(path)) {}
  ~HeldArchive() { platform::CloseFile(File); }
  HeldArchive(const HeldArchive&) = delete;
  HeldArchive& operator=(const HeldArchive&) = delete;

  // Makes sure that File is the file at the path now, opening it where it is not. False when no
  // regular file can be opened there.
  bool Refresh();

  // The open archive, valid after a Refresh that succeeded.
  platform::FileHandle Handle() const { return File; }
  const platform::FileIdentity& Identity() const { return Opened; }

 private:
  std::string Path;
  platform::FileHandle File = platform::NoFile;
  platform::FileIdentity Opened{};
};

}  // namespace archive
