#include "base/wall_time.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t AYear, int AMonth, int ADay) {
  const std::int64_t Year = AYear - (AMonth <= 2 ? 1 : 0);
  const std::int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const std::int64_t YearOfEra = Year - Era * 400;
  const std::int64_t DayOfYear = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
  const std::int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 719468;
}
}  // namespace

std::string FormatIsoTime(const plat::TLocalTime& ATime) {
  const int Offset = std::abs(ATime.OffsetMinutes);
  char Text[64];
  std::snprintf(Text, sizeof Text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", ATime.Year, ATime.Month,
                ATime.Day, ATime.Hour, ATime.Minute, ATime.Second, ATime.Millisecond,
                ATime.OffsetMinutes < 0 ? '-' : '+', Offset / 60, Offset % 60);
  return Text;
}

double UnixSeconds(const plat::TLocalTime& ATime) {
  const std::int64_t Seconds = DaysFromCivil(ATime.Year, ATime.Month, ATime.Day) * 86400 + ATime.Hour * 3600 +
                               ATime.Minute * 60 + ATime.Second - ATime.OffsetMinutes * 60LL;
  return static_cast<double>(Seconds) + ATime.Millisecond / 1000.0;
}
