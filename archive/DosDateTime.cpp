#include "archive/DosDateTime.h"

namespace archive {

DosDateTimeParts DecodeDosDateTime(std::uint32_t dosDateTime) {
  const std::uint16_t time = static_cast<std::uint16_t>(dosDateTime & 0xFFFF);
  const std::uint16_t date = static_cast<std::uint16_t>(dosDateTime >> 16);
  return DosDateTimeParts{
      static_cast<std::uint16_t>((date >> 9) + 1980), static_cast<std::uint16_t>((date >> 5) & 15),
      static_cast<std::uint16_t>(date & 31),          static_cast<std::uint16_t>(time >> 11),
      static_cast<std::uint16_t>((time >> 5) & 63),   static_cast<std::uint16_t>((time & 31) * 2)};
}

bool IsValidDate(int year, int month, int day) {
  static constexpr int DaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= DaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool IsValidTime(int hour, int minute, int second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

std::tm LocalCalendarTime(const DosDateTimeParts& parts) {
  std::tm calendar{};
  calendar.tm_year = parts.Year - 1900;
  calendar.tm_mon = parts.Month - 1;
  calendar.tm_mday = parts.Day;
  calendar.tm_hour = parts.Hour;
  calendar.tm_min = parts.Minute;
  calendar.tm_sec = parts.Second;
  calendar.tm_isdst = -1;
  return calendar;
}

}  // namespace archive
