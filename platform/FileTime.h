// File time stamps and attributes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileIo.h"

namespace platform {

// A calendar date and time of day as the user's clock shows it (local time).
struct LocalTime {
  int Year;
  int Month;  // 1..12
  int Day;    // 1..31
  int Hour;
  int Minute;
  int Second;
};

// Sets the last-write time of an open file to a valid local calendar time. The UTC offset is the
// one in force at that date (daylight saving of that date), so the file shows the time the
// archive records. False when the system refuses.
bool SetLastWriteTime(FileHandle file, const LocalTime& local);

// Sets the last-write time of an open file to a moment given as Unix time (UTC). False when the
// system refuses.
bool SetLastWriteTimeUtc(FileHandle file, std::int64_t seconds, std::uint32_t nanoseconds);

// The read, write and execute bits of mode (nothing else of it: no set-user-ID, set-group-ID or
// sticky bit), less those the process's umask takes away, as for a file the process creates.
std::uint32_t PermissionsFor(std::uint32_t mode);

// Applies DOS attribute bits to an open file: the read-only bit (0x01) clears the write
// permissions; the other bits have no counterpart here. 0 changes nothing.
void SetFileAttributes(FileHandle file, std::uint16_t attributes);

// Reads the time zone settings again (after TZ has changed); they are otherwise read once.
void ReloadTimeZone();

}  // namespace platform
