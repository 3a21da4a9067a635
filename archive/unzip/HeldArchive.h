// An archive held open across the entries of one batch, so that each entry does not open and
// close it again. Before each entry it is checked to be still the file its path names: an
// archive replaced meanwhile (renamed over, removed) is opened anew, or fails, just as opening
// the path for that entry would.
//
// Inside this program, only a message pump hook can run code in the middle of a batch (the
// window's, which lets the user act while the batch goes on). The path is therefore looked at
// again only when a hook has run since the last look (platform::MessagePumpHookRuns); without a
// hook, as in kavunzip-cli, each entry saves that look, a stat of the path. An archive that
// another process replaces during a batch is then read on from the file held open, as an entry
// in progress always is.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileIo.h"

namespace archive {

class HeldArchive {
 public:
  explicit HeldArchive(std::string path) : Path(std::move(path)) {}
  ~HeldArchive() { platform::CloseFile(File); }
  HeldArchive(const HeldArchive&) = delete;
  HeldArchive& operator=(const HeldArchive&) = delete;

  // Makes sure that File is the file at the path now, opening it where it is not, as far as a
  // pump hook may have changed it since the last call. False when no regular file can be opened
  // there.
  bool Refresh();

  // The open archive, valid after a Refresh that succeeded.
  platform::FileHandle Handle() const { return File; }
  const platform::FileIdentity& Identity() const { return Opened; }

  // A token for the archive's contents as far as this program can tell (ArchiveSource::Contents):
  // it changes with every open of a file and with every run of a pump hook since, the one way
  // for the program to change the file meanwhile. 0 while nothing is open.
  std::uint64_t Contents() const;

 private:
  std::string Path;
  platform::FileHandle File = platform::NoFile;
  platform::FileIdentity Opened{};
  std::uint64_t CheckedAtHookRuns = 0;  // MessagePumpHookRuns at the last look at the path
  std::uint64_t OpenSerial = 0;         // which open of the process File came from
};

}  // namespace archive
