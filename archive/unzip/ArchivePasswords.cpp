#include "archive/unzip/ArchivePasswords.h"

namespace archive {

const Password* ArchivePasswords::Current() {
  if (Held) return &*Held;
  if (!Source || GaveUp || Attempts >= MostAttempts) return nullptr;
  ++Attempts;
  Held = Source->Ask(ArchivePath, Attempts);
  if (!Held) GaveUp = true;  // cancelled: no more questions for this archive
  return Held ? &*Held : nullptr;
}

void ArchivePasswords::Rejected() {
  Held.reset();
  AnyRejected = true;
}

}  // namespace archive
