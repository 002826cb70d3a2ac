#include "base/wall_time.h"

#include <gtest/gtest.h>

namespace {

TEST(WallTimeTest, IsoTimesCarryMillisecondsAndTheOffset) {
  EXPECT_EQ(FormatIsoTime({2026, 12, 21, 23, 47, 7, 881, 60}), "2026-12-21T23:47:07.881+01:00");
  EXPECT_EQ(FormatIsoTime({2026, 1, 2, 3, 4, 5, 6, 0}), "2026-01-02T03:04:05.006+00:00");
  EXPECT_EQ(FormatIsoTime({2026, 7, 1, 0, 0, 0, 0, 330}), "2026-07-01T00:00:00.000+05:30");
  EXPECT_EQ(FormatIsoTime({2026, 7, 1, 20, 30, 59, 999, -210}), "2026-07-01T20:30:59.999-03:30");
}

TEST(WallTimeTest, UnixSecondsCountFromTheEpochInUtc) {
  EXPECT_DOUBLE_EQ(UnixSeconds({2026, 12, 21, 23, 47, 7, 881, 60}), 1797893227.881);
  EXPECT_DOUBLE_EQ(UnixSeconds({2000, 2, 29, 17, 30, 0, 0, 330}), 951825600.0);
  EXPECT_DOUBLE_EQ(UnixSeconds({1970, 1, 1, 0, 0, 0, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(UnixSeconds({1970, 1, 1, 0, 0, 0, 0, 60}), -3600.0);
}

TEST(WallTimeTest, TheClockGivesAnOffsetOfWholeMinutesWithinADay) {
  const plat::TLocalTime Now = plat::LocalTimeNow();
  EXPECT_GT(Now.Year, 2000);
  EXPECT_LE(std::abs(Now.OffsetMinutes), 14 * 60);
}

}  // namespace
