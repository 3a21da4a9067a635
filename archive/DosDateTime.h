// DOS date-time stamps: 32 bits, the time in the low half and the date in the high half.
#pragma once

#include <cstdint>
#include <ctime>

namespace archive {

struct DosDateTimeParts {
  std::uint16_t Year;    // 1980..2107
  std::uint16_t Month;   // 0..15 as stored; valid 1..12
  std::uint16_t Day;     // 0..31 as stored
  std::uint16_t Hour;    // 0..31 as stored; valid 0..23
  std::uint16_t Minute;  // 0..63 as stored; valid 0..59
  std::uint16_t Second;  // 0..62, even; valid 0..58
};

// Splits a stamp into its six fields without checking them.
DosDateTimeParts DecodeDosDateTime(std::uint32_t dosDateTime);

// True for a month of 1..12 and a day within that month (leap years counted).
bool IsValidDate(int year, int month, int day);

// True for an hour of at most 23 and a minute and second of at most 59.
bool IsValidTime(int hour, int minute, int second);

// The fields as the C library's calendar time, in local time, summer time left to the library
// (tm_isdst -1): the stamp is the local time of its day, summer time or not.
std::tm LocalCalendarTime(const DosDateTimeParts& parts);

}  // namespace archive
