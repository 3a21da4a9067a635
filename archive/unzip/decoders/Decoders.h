// The decoders of the methods, one file each. Each runs on the stream state as StartDecoding
// prepared it (input at the entry's data, RunningCrc started; the window holds whatever the last
// entry left) and returns a result code. The method table (MethodTable.h) names the one of each
// method, and DecodeEntryData runs it.
#pragma once

#include <cstdint>

#include "archive/packdefs.h"
#include "archive/unzip/StreamState.h"

namespace archive {

ResultCode CopyStored(StreamState& state);  // method 0
// Method 0 of unknown size (CopyStored hands it on): up to the data descriptor of the bytes before
// it. On ResultOk CompressedSize holds the data's size and the input stands at the descriptor.
ResultCode CopyStoredToDescriptor(StreamState& state);
ResultCode UnshrinkEntry(StreamState& state);                        // method 1
ResultCode UnreduceEntry(StreamState& state, std::uint16_t method);  // methods 2 to 5
ResultCode ExplodeEntry(StreamState& state);                         // method 6
ResultCode InflateEntry(StreamState& state);                         // method 8
ResultCode Inflate64Entry(StreamState& state);                       // method 9
ResultCode DecodeBzip2Entry(StreamState& state);                     // method 12
ResultCode DecodeLzmaEntry(StreamState& state);                      // method 14
ResultCode DecodeZstdEntry(StreamState& state);                      // methods 93 and 20
ResultCode DecodeXzEntry(StreamState& state);                        // method 95

}  // namespace archive
