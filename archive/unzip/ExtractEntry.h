// Pieces of the entry extraction driver that tests and decoders reach directly.
#pragma once

#include <cstdint>
#include <string>

#include "archive/DosDateTime.h"
#include "archive/packdefs.h"
#include "archive/unzip/StreamState.h"

inline constexpr std::uint32_t SupportedMethodMask = 0x17F;  // methods 0-6 and 8

// The mark of an extraction older than this many milliseconds since its last message pump is
// stale, and a new call may go ahead.
inline constexpr std::uint32_t StaleBusyMs = 30000;

// The stream state of the process, owned by the driver.
StreamState& DriverStreamState();

// True while an extraction is running.
bool IsExtractBusy();

// Runs the decoder of the method on the stream state; ResultNotSupported for other methods.
ResultCode DecodeEntryData(StreamState& state, std::uint16_t method);

// Method 0: copies CompressedSize bytes from the archive to the output in window-sized chunks.
ResultCode CopyStored(StreamState& state);

// Reads the data descriptor behind the entry's data and returns its CRC-32. The signature
// 50 4B 07 08 is optional: when the first four bytes are not it, they are the CRC.
std::uint32_t ReadDescriptorCrc(StreamState& state, std::uint16_t method);

// Sets the file's last-write time to the stamp read as local time of that date; an invalid
// stamp leaves the time the system gave the file.
void SetOutputTime(platform::FileHandle file, std::uint32_t dosDateTime);

// Applies DOS attributes to the open output file; failures are ignored.
void SetAttributes(platform::FileHandle file, std::uint16_t attributes);
