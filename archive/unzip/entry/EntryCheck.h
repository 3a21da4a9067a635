// The decoding of an accepted entry and the checks after it: the CRC-32 (against the data
// descriptor's where the entry has one), the AES authentication code, and whether a stream that
// ended itself ran into bytes another entry claims.
#pragma once

#include "archive/unzip/DecodeSession.h"
#include "archive/unzip/entry/AcceptedEntry.h"

namespace archive {

// Decodes the accepted entry into the sink and checks it; extent, when given, learns where the
// data ended. A failure is noted with its reason.
ResultCode DecodeAndCheck(StreamState& state, AcceptedEntry& accepted, const OutputSink& sink,
                          EntryExtent* extent);

}  // namespace archive
