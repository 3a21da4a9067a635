// The reason of the failure in progress on this thread, noted where it arises (deep in a decoder,
// an output, a check) and taken by the batch once the entry's result is known. The first note
// after a clear holds: it comes from where the failure began, and what follows from it only
// passes the result code on.
#pragma once

#include "archive/failure/FailureReason.h"

namespace archive {

void NoteFailure(FailureReason reason);
inline void NoteFailure(FailureKind kind) {
  NoteFailure(FailureReason(kind));
}
// A failure of the system: the kind with errno's value now.
void NoteSystemFailure(FailureKind kind);

// Replaces what was noted: for what outweighs every other cause (the user's stop).
void OverrideFailure(FailureReason reason);

void ClearFailure();

// The noted reason, or, where none was noted, the one of result; the note is cleared.
FailureReason TakeFailure(ResultCode result);

}  // namespace archive
