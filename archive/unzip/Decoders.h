// The decoders of the compressed methods. Each runs on the stream state as the driver prepared
// it (input at the entry's data, RunningCrc started; the window holds whatever the last entry
// left) and returns a result code.
#pragma once

#include <cstdint>

#include "archive/packdefs.h"
#include "archive/unzip/StreamState.h"

ResultCode UnshrinkEntry(StreamState& state);                        // method 1
ResultCode UnreduceEntry(StreamState& state, std::uint16_t method);  // methods 2 to 5
ResultCode ExplodeEntry(StreamState& state);                         // method 6
ResultCode InflateEntry(StreamState& state);                         // method 8
