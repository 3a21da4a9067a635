#include "archive/unzip/HeldArchive.h"

#include "platform/MessagePump.h"

namespace archive {

namespace {
std::uint64_t ArchivesOpened = 0;  // opens of the process, numbering them
}  // namespace

bool HeldArchive::Refresh() {
  const std::uint64_t hookRuns = platform::MessagePumpHookRuns();
  if (File != platform::NoFile && hookRuns == CheckedAtHookRuns) return true;
  CheckedAtHookRuns = hookRuns;
  platform::FileIdentity now{};
  if (File != platform::NoFile && platform::GetPathIdentity(Path, now) && now == Opened) {
    return true;
  }
  platform::CloseFile(File);
  File = platform::OpenReadOnly(Path, &Opened);
  OpenSerial = File != platform::NoFile ? ++ArchivesOpened : 0;
  return File != platform::NoFile;
}

std::uint64_t HeldArchive::Contents() const {
  if (OpenSerial == 0) return 0;
  // The open in the high half, the hook runs (modulo 2^32) in the low one.
  return OpenSerial << 32 | (platform::MessagePumpHookRuns() & 0xFFFFFFFF);
}

}  // namespace archive
