#include "platform/FileTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace platform {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Offset from UTC in seconds at the instant t. localtime_r reads the zone once and then keeps
// it, where mktime would look at the zone file again for every file.
long UtcOffsetAt(time_t t) {
  struct tm parts;
  return localtime_r(&t, &parts) ? parts.tm_gmtoff : 0;
}

struct TimeZoneLoader {
  TimeZoneLoader() { tzset(); }
};

// The last conversion of the thread: the files of an archive often share their stamp, and the
// zone's rules stay the same until ReloadTimeZone (the batch's workers are made afresh for each
// archive, after any reload).
struct Conversion {
  bool Valid = false;
  time_t AsIfUtc = 0;
  time_t Instant = 0;
};
thread_local Conversion LastConversion;

// The instant at which the local clock shows asIfUtc read as UTC. The offset depends on the
// instant we are looking for; two steps settle it, also next to a change of daylight saving time.
time_t InstantOfLocalTime(time_t asIfUtc) {
  if (LastConversion.Valid && LastConversion.AsIfUtc == asIfUtc) return LastConversion.Instant;
  time_t guess = asIfUtc - UtcOffsetAt(asIfUtc);
  guess = asIfUtc - UtcOffsetAt(guess);
  LastConversion = {true, asIfUtc, guess};
  return guess;
}

}  // namespace

bool SetLastWriteTime(FileHandle file, const LocalTime& local) {
  static TimeZoneLoader loadOnce;
  const time_t asIfUtc =
      static_cast<time_t>(DaysFromCivil(local.Year, local.Month, local.Day) * 86400 +
                          local.Hour * 3600 + local.Minute * 60 + local.Second);
  const time_t guess = InstantOfLocalTime(asIfUtc);

  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the last-access time stays as it is
  times[1].tv_sec = guess;
  times[1].tv_nsec = 0;
  return ::futimens(file, times) == 0;
}

bool SetLastWriteTimeUtc(FileHandle file, std::int64_t seconds, std::uint32_t nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds % 1000000000u);
  return ::futimens(file, times) == 0;
}

namespace {

// The umask, read once while the process starts: reading it means setting it, which must not
// happen while another thread could create files at the same moment.
mode_t ReadUmask() {
  const mode_t current = ::umask(022);
  ::umask(current);
  return current;
}
const mode_t StartUmask = ReadUmask();

mode_t ProcessUmask() {
  return StartUmask;
}

}  // namespace

std::uint32_t PermissionsFor(std::uint32_t mode) {
  return mode & 0777 & ~static_cast<std::uint32_t>(ProcessUmask());
}

void SetFileAttributes(FileHandle file, std::uint16_t attributes) {
  constexpr std::uint16_t ReadOnly = 0x01;
  if ((attributes & ReadOnly) == 0) return;
  struct stat info;
  if (::fstat(file, &info) != 0) return;
  ::fchmod(file, info.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
}

void ReloadTimeZone() {
  tzset();
  LastConversion.Valid = false;
}

}  // namespace platform
