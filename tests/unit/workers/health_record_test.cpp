#include "workers/health_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::int64_t kGiB = 1LL << 30;

struct TReading {
  std::optional<int> TempC;
  std::uint8_t Warning = 0;
  std::uint64_t MediaErrors = 0;
  std::uint32_t Level1 = 0, Level2 = 0;  // thermal management transitions
  bool WithLog = true;
};

plat::THealthSample Sample(const TReading& AReading) {
  plat::THealthSample Sample;
  Sample.Read = true;
  Sample.TempC = AReading.TempC;
  if (AReading.WithLog) {
    plat::THealthLog Log;
    Log.CompositeTempC = AReading.TempC;
    Log.CriticalWarning = AReading.Warning;
    Log.MediaErrors = AReading.MediaErrors;
    Log.ThermalTransitions[0] = AReading.Level1;
    Log.ThermalTransitions[1] = AReading.Level2;
    Log.ThermalSeconds[0] = AReading.Level1 * 5;
    Log.ThermalSeconds[1] = AReading.Level2 * 2;
    Sample.Log = Log;
  }
  return Sample;
}

plat::THealthDrive Drive() {
  plat::THealthDrive Drive;
  Drive.Name = "nvme0";
  Drive.WarningTempC = 75;
  Drive.CriticalTempC = 85;
  return Drive;
}

TEST(HealthRecordTest, EachChangeGivesOneLineAtItsPlaceAndTheTallyCountsTheRun) {
  THealthRecord Record(Drive(), Sample({50, 0, 1}));
  struct TStep {
    TReading Reading;
    std::vector<std::string> Lines;
  };
  const TStep Steps[] = {
      {{60, 0, 1}, {}},
      {{78, 0, 1}, {"[HEALTH] Temperature 78C at 2.00GB: above the drive's warning threshold 75C"}},
      {{79, 0, 1}, {}},  // still above: said once
      {{70, 0, 1}, {}},
      {{76, 0, 1}, {"[HEALTH] Temperature 76C at 5.00GB: above the drive's warning threshold 75C"}},
      {{90, 0, 1}, {"[HEALTH] Temperature 90C at 6.00GB: above the drive's critical threshold 85C"}},
      {{70, 0x02, 1}, {"[HEALTH] Critical warning 0x02 (temperature) at 7.00GB"}},
      {{70, 0x02, 1}, {}},
      {{{}, 0, 0, 0, 0, false}, {}},  // a failed reading changes nothing
      {{70, 0x03, 1}, {"[HEALTH] Critical warning 0x03 (spare below threshold, temperature) at 10.00GB"}},
      {{70, 0x01, 4}, {"[HEALTH] Media errors 1 -> 4 at 11.00GB"}},
      {{70, 0x01, 4, 1, 1},
       {"[HEALTH] Thermal throttling (level 1) began at 12.00GB",
        "[HEALTH] Thermal throttling (level 2) began at 12.00GB"}},
      {{41, 0, 4, 2, 1}, {"[HEALTH] Thermal throttling (level 1) began at 13.00GB"}},
  };
  std::int64_t At = 0;
  for (const TStep& Step : Steps) {
    At += kGiB;
    plat::THealthSample Reading = Sample(Step.Reading);
    if (!Step.Reading.TempC && !Step.Reading.WithLog) Reading.Read = false;
    EXPECT_EQ(Record.Add(Reading, At), Step.Lines) << "at " << At / kGiB << " GB";
  }
  const THealthTally Tally = Record.Tally();
  EXPECT_EQ(Tally.MinTempC, 41);
  EXPECT_EQ(Tally.MaxTempC, 90);
  EXPECT_TRUE(Tally.LogSeen);
  EXPECT_EQ(Tally.Throttles, 3u);
  EXPECT_EQ(Tally.ThrottleSeconds, 12u);
  EXPECT_EQ(Tally.NewMediaErrors, 3u);
  EXPECT_EQ(Tally.Warnings, 0x03);
  EXPECT_EQ(Record.Latest().TempC, 41);
  EXPECT_EQ(Record.Temperatures().size(), 13u);  // the first and every reading with one
  EXPECT_EQ(Record.Events().size(), 9u);
}

TEST(HealthRecordTest, WhatTheFirstReadingShowsIsNoChange) {
  THealthRecord Record(Drive(), Sample({80, 0x02, 7, 3, 0}));
  EXPECT_TRUE(Record.Add(Sample({80, 0x02, 7, 3, 0}), kGiB).empty());
  const THealthTally Tally = Record.Tally();
  EXPECT_EQ(Tally.Throttles, 0u);
  EXPECT_EQ(Tally.NewMediaErrors, 0u);
  EXPECT_EQ(Tally.Warnings, 0x02);
}

TEST(HealthRecordTest, TheTemperatureAloneCountsNoLog) {
  THealthRecord Record(Drive(), Sample({50, 0, 0, 0, 0, false}));
  EXPECT_EQ(Record.Add(Sample({77, 0, 0, 0, 0, false}), kGiB),
            std::vector<std::string>{
                "[HEALTH] Temperature 77C at 1.00GB: above the drive's warning threshold 75C"});
  EXPECT_FALSE(Record.Tally().LogSeen);
  EXPECT_FALSE(Record.Latest().Log);
}

TEST(HealthRecordTest, TheThrottlingNowIsTheHigherLevelWhoseTimeOrTransitionsGrewSinceTheReadingBefore) {
  struct TStep {
    std::uint32_t Transitions[2], Seconds[2];
    int Level;
  };
  const TStep Steps[] = {
      {{0, 0}, {0, 0}, 0},                       // the first reading is measured against nothing
      {{1, 0}, {0, 0}, 1},                       // a transition to level 1
      {{1, 0}, {4, 0}, 1},                       // level 1 goes on
      {{1, 0}, {4, 0}, 0},                       // it ended
      {{1, 1}, {5, 1}, 2},                       // both grew: the higher
      {{1, 1}, {5, 3}, 2}, {{0, 0}, {0, 0}, 0},  // counters that went back (a reset) count nothing
  };
  THealthRecord Record(Drive(), Sample({50}));
  EXPECT_EQ(Record.Tally().ThrottleLevel, 0);
  std::int64_t At = 0;
  for (const TStep& Step : Steps) {
    plat::THealthSample Reading = Sample({50});
    for (int Level = 0; Level < 2; ++Level) {
      Reading.Log->ThermalTransitions[Level] = Step.Transitions[Level];
      Reading.Log->ThermalSeconds[Level] = Step.Seconds[Level];
    }
    Record.Add(Reading, At += kGiB);
    EXPECT_EQ(Record.Tally().ThrottleLevel, Step.Level) << "at " << At / kGiB << " GB";
  }
}

}  // namespace
