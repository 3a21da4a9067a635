#include "archive/unzip/HeldArchive.h"

#include "platform/MessagePump.h"

namespace archive {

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
  return File != platform::NoFile;
}

}  // namespace archive
