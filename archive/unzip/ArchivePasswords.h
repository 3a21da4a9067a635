// The password of one archive's encrypted entries, as its batch keeps it: asked for when the
// first encrypted entry needs it, asked for again after a plainly wrong one (at most three times
// in all), and given up on once the user has none. It lives as long as the archive's batch and
// wipes the password with it.
#pragma once

#include <optional>
#include <string>

#include "archive/Password.h"
#include "archive/PasswordSource.h"

namespace archive {

class ArchivePasswords {
 public:
  static constexpr int MostAttempts = 3;

  // source may be null: then there is never a password.
  ArchivePasswords(PasswordSource* source, std::string archivePath)
      : Source(source), ArchivePath(std::move(archivePath)) {}

  // The password to try on an encrypted entry, asked for where none is held; null when there is
  // none to try.
  const Password* Current();

  // The password held failed an entry's check: it is dropped, and the next Current asks again
  // while attempts remain.
  void Rejected();

  // Some password was tried and failed: without one now, the entries fail for a wrong password
  // rather than for none.
  bool WasRejected() const { return AnyRejected; }

 private:
  PasswordSource* Source;
  std::string ArchivePath;
  std::optional<Password> Held;
  int Attempts = 0;
  bool GaveUp = false;
  bool AnyRejected = false;
};

}  // namespace archive
