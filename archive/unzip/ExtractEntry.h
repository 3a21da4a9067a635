// Pieces of the entry extraction driver that tests and decoders reach directly.
#pragma once

#include <cstdint>
#include <string>

#include "archive/DosDateTime.h"
#include "archive/packdefs.h"
#include "archive/unzip/StreamState.h"

namespace archive {

// The mark of an extraction older than this many milliseconds since its last message pump is
// stale, and a new call may go ahead.
inline constexpr std::uint32_t StaleBusyMs = 30000;

// True while an extraction is running.
bool IsExtractBusy();

// Reads the data descriptor behind the entry's data (behind its compressed size, or, where that is
// not known, behind the decoder's last bit) and returns its CRC-32. The signature 50 4B 07 08 is
// optional: when the first four bytes are not it, they are the CRC.
std::uint32_t ReadDescriptorCrc(StreamState& state, std::uint16_t method);

// Sets the file's last-write time to the stamp read as local time of that date; an invalid
// stamp leaves the time the system gave the file.
void SetOutputTime(platform::FileHandle file, std::uint32_t dosDateTime);

// Applies DOS attributes to the open output file; failures are ignored.
void SetAttributes(platform::FileHandle file, std::uint16_t attributes);

}  // namespace archive
