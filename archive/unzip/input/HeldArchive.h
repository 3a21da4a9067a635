// An archive held open across the entries of one batch, so that each entry does not open and
// close it again: a file, the files of a split archive (ArchiveParts), or a stream read once
// (StreamedArchive). Before each entry a file is checked to be still the file its path names: an
// archive replaced meanwhile (renamed over, removed) is opened anew, or fails, just as opening
// the path for that entry would.
//
// Inside this program, only a message pump hook can run code in the middle of a batch (the
// window's, which lets the user act while the batch goes on). The path is therefore looked at
// again only when a hook has let the user interface act since the last look
// (platform::MessagePumpHookRuns); without one, as in kavunzip-cli or between the window's
// services, each entry saves that look, a stat of the path, and keeps the bytes read ahead. An
// archive that another process replaces during a batch is then read on from the file held open, as
// an entry in progress always is.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/source/ArchiveParts.h"
#include "archive/source/ArchiveReader.h"
#include "archive/unzip/DecodeSession.h"
#include "platform/FileIo.h"

namespace archive {

// The archive as a worker of the batch reads it: what the batch's last Refresh found, held open
// for as long as the view lives (a later Refresh may open the archive anew meanwhile). Reads of
// the source are positioned, so that workers share it without a lock.
struct ArchiveView {
  ArchiveSource Source;
  std::span<const platform::FileIdentity> Identities;
  std::shared_ptr<const void> Keep;  // keeps Source and Identities alive
};

class HeldArchive {
 public:
  // The archive at path, with the other parts of its set; opened by the first Refresh.
  explicit HeldArchive(std::string path) : Path(std::move(path)) {}
  // An archive the caller holds open and reads itself (a stream), for as long as this lives.
  explicit HeldArchive(ArchiveReader& reader) : External(&reader) {}
  HeldArchive(const HeldArchive&) = delete;
  HeldArchive& operator=(const HeldArchive&) = delete;

  // Takes the archive's files as another reader opened them a moment ago, in place of the first
  // open of Refresh.
  void Adopt(std::shared_ptr<ArchiveParts> parts);

  // Makes sure that the archive is the one at the path now, opening it where it is not, as far
  // as a pump hook may have changed it since the last call. False when no regular file can be
  // opened there.
  bool Refresh();

  // Where a decode session reads the archive from: the one file itself, or the reader of the
  // parts or the stream. Valid after a Refresh that succeeded.
  ArchiveSource Source() const;

  // The archive's bytes, valid after a Refresh that succeeded.
  ArchiveReader& Reader() const { return External ? *External : *Parts; }

  // The files the archive is read from, which no output may replace.
  std::span<const platform::FileIdentity> Identities() const {
    return Opened ? std::span<const platform::FileIdentity>(Opened->Identities)
                  : std::span<const platform::FileIdentity>();
  }

  // The archive as the last Refresh that succeeded found it, for a worker; a stream cannot be
  // shared. Its contents token stays as it is now.
  ArchiveView View() const;

  // A token for the archive's contents as far as this program can tell (ArchiveSource::Contents):
  // it changes with every open of a file and with every run of a pump hook since, the one way
  // for the program to change the file meanwhile. 0 while nothing is open.
  std::uint64_t Contents() const;

 private:
  std::string Path;
  ArchiveReader* External = nullptr;
  // The files, and their identities; shared with the views of the workers.
  struct Opening {
    std::shared_ptr<ArchiveParts> Parts;
    std::vector<platform::FileIdentity> Identities;
  };
  std::shared_ptr<Opening> Opened;
  ArchiveParts* Parts = nullptr;        // Opened's, while something is open
  std::uint64_t CheckedAtHookRuns = 0;  // MessagePumpHookRuns at the last look at the path
  std::uint64_t OpenSerial = 0;         // which open of the process the archive came from
};

}  // namespace archive
