/*
 * Keeps one pending reason per thread: noting fills it, and taking it empties it for the next
 * failure.
 */
#include "archive/failure/FailureNote.h"

#include <cerrno>
#include <utility>

namespace archive {

namespace {

// Each thread that extracts notes its own failures.
thread_local FailureReason Noted;

}  // namespace

void NoteFailure(FailureReason reason) {
  if (Noted.Kind == FailureKind::None) Noted = std::move(reason);
}

void NoteSystemFailure(FailureKind kind) {
  // errno is read before anything else here, since later library calls may overwrite it.
  NoteFailure(FailureReason{kind, 0, errno, {}});
}

void OverrideFailure(FailureReason reason) {
  Noted = std::move(reason);
}

void ClearFailure() {
  Noted = {};
}

FailureReason TakeFailure(ResultCode result) {
  FailureReason reason = Noted.Kind == FailureKind::None ? ReasonOfResult(result) : Noted;
  Noted = {};
  return reason;
}

}  // namespace archive
