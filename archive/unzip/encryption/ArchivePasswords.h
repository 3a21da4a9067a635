// The password of one archive's encrypted entries, as its batch keeps it: asked for when the
// first encrypted entry needs it, asked for again after a plainly wrong one (at most three times
// in all), and given up on once the user has none. It lives as long as the archive's batch and
// wipes the password with it.
//
// A worker of the batch gets a copy (ForWorker) that holds the same password and never asks:
// where it would have to ask, or its password turns out wrong, it says so (NeedsBatch), and the
// batch decides the entry itself, in the archive's order, as one thread would have.
#pragma once

#include <cstdint>
#include <memory>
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

  // Whether Current would ask now.
  bool WouldAsk() const { return !Held && CanAsk(); }

  // A copy for a worker: the password held now (shared, not copied: it is wiped once the last
  // holder drops it) and what was tried before, but no source to ask.
  ArchivePasswords ForWorker() const;

  // For a worker's copy: it was asked for a password while this batch's could still ask, or its
  // password was rejected. What it did with the entry then does not count.
  bool NeedsBatch() const { return Diverged; }

  // Whether Current was called: the entry depended on the password.
  bool WasConsulted() const { return Consulted; }

  // Counts every question and every rejection: a worker's copy whose count is still the batch's
  // decided its entry as the batch would have.
  std::uint64_t Generation() const { return Changes; }

 private:
  bool CanAsk() const { return (Source || WorkerCouldAsk) && !GaveUp && Attempts < MostAttempts; }

  PasswordSource* Source;
  std::string ArchivePath;
  std::shared_ptr<const Password> Held;
  int Attempts = 0;
  bool GaveUp = false;
  bool AnyRejected = false;
  std::uint64_t Changes = 0;
  bool WorkerCouldAsk = false;  // a worker's copy: the batch's would ask where none is held
  bool Diverged = false;        // a worker's copy: see NeedsBatch
  bool Consulted = false;
};

}  // namespace archive
