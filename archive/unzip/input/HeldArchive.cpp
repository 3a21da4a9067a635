/*
 * Keeps one archive open across repeated uses and opens it again only when its path may lead to
 * another file. Refresh compares the hook count, then the path's identity, and passes a newly
 * opened set to Adopt, which fills the Opening that views share. Source and Contents read that
 * state, so Refresh or Adopt has to come first.
 */
#include "archive/unzip/input/HeldArchive.h"

#include "platform/MessagePump.h"

namespace archive {

namespace {
std::uint64_t ArchivesOpened = 0;  // opens of the process, numbering them
}  // namespace

void HeldArchive::Adopt(std::shared_ptr<ArchiveParts> parts) {
  if (External || !parts) return;
  Opened = std::make_shared<Opening>();
  Opened->Identities = parts->Identities();
  Opened->Parts = std::move(parts);
  Parts = Opened->Parts.get();
  CheckedAtHookRuns = platform::MessagePumpHookRuns();
  OpenSerial = ++ArchivesOpened;
}

bool HeldArchive::Refresh() {
  if (External) {
    if (OpenSerial == 0) OpenSerial = ++ArchivesOpened;
    return true;
  }
  const std::uint64_t hookRuns = platform::MessagePumpHookRuns();
  // After a failed open Parts is null, so the next call tries again even when no hook has run.
  if (Parts && hookRuns == CheckedAtHookRuns) return true;
  CheckedAtHookRuns = hookRuns;
  platform::FileIdentity now{};
  if (Parts && platform::GetPathIdentity(Path, now) && now == Parts->MainIdentity()) return true;
  // Gives up only this object's share: a view made earlier keeps its Opening, and so its files,
  // alive.
  Opened.reset();
  Parts = nullptr;
  OpenSerial = 0;
  std::unique_ptr<ArchiveParts> parts = ArchiveParts::Open(Path);
  if (!parts) return false;
  Adopt(std::move(parts));
  return true;
}

ArchiveSource HeldArchive::Source() const {
  const platform::FileHandle file = Parts ? Parts->SingleFile() : platform::NoFile;
  if (file != platform::NoFile) return ArchiveSource::FromFile(file, Contents());
  return ArchiveSource::FromReader(Reader(), Contents());
}

ArchiveView HeldArchive::View() const {
  return {Source(), Identities(), Opened};
}

std::uint64_t HeldArchive::Contents() const {
  // Serial 3 with 5 hook runs gives 0x0000000300000005.
  if (OpenSerial == 0) return 0;
  // The open in the high half, the hook runs (modulo 2^32) in the low one.
  return OpenSerial << 32 | (platform::MessagePumpHookRuns() & 0xFFFFFFFF);
}

}  // namespace archive
