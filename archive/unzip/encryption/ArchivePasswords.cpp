/*
 * Reuses one password until it is rejected, counting questions and rejections so that a copy
 * without a Source can be compared with its batch.
 */
#include "archive/unzip/encryption/ArchivePasswords.h"

namespace archive {

const Password* ArchivePasswords::Current() {
  Consulted = true;
  if (Held) return Held.get();
  if (!CanAsk()) return nullptr;
  if (!Source) {  // a worker's copy
    // CanAsk was true through WorkerCouldAsk alone, so this copy stops where a Source would be
    // asked.
    Diverged = true;
    return nullptr;
  }
  // Counted before asking: the first question passes 1, and a cancelled one counts too.
  ++Attempts;
  ++Changes;
  std::optional<Password> given = Source->Ask(ArchivePath, Attempts);
  if (!given) {
    GaveUp = true;  // cancelled: no more questions for this archive
    return nullptr;
  }
  Held = std::make_shared<const Password>(std::move(*given));
  return Held.get();
}

void ArchivePasswords::Rejected() {
  Held.reset();
  AnyRejected = true;
  ++Changes;
  if (!Source) Diverged = true;
}

ArchivePasswords ArchivePasswords::ForWorker() const {
  ArchivePasswords copy(nullptr, ArchivePath);
  copy.Held = Held;
  copy.Attempts = Attempts;
  copy.GaveUp = GaveUp;
  copy.AnyRejected = AnyRejected;
  copy.Changes = Changes;
  copy.WorkerCouldAsk = Source != nullptr;
  return copy;
}

}  // namespace archive
