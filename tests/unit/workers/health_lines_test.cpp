#include "workers/health_lines.h"

#include <gtest/gtest.h>

namespace {

struct TNoSource : plat::THealthSource {
  plat::THealthSample Read() override { return {}; }
};

plat::THealthOpen Opened(const std::string& ASerial, const std::string& ANote) {
  plat::THealthOpen Open;
  Open.Source = std::make_unique<TNoSource>();
  Open.Drive.Name = "nvme0";
  Open.Drive.Model = "QEMU NVMe Ctrl";
  Open.Drive.Serial = ASerial;
  Open.Drive.LogNote = ANote;
  return Open;
}

plat::THealthSample Reading(std::optional<int> ATempC, bool AWithLog, std::uint8_t AWarning = 0) {
  plat::THealthSample Sample;
  Sample.Read = true;
  Sample.TempC = ATempC;
  if (AWithLog) {
    plat::THealthLog Log;
    Log.CriticalWarning = AWarning;
    Log.AvailableSpare = 100;
    Log.MediaErrors = 0;
    Sample.Log = Log;
  }
  return Sample;
}

TEST(HealthLinesTest, CriticalWarningTextNamesEveryBit) {
  EXPECT_EQ(CriticalWarningText(0x02), "0x02 (temperature)");
  EXPECT_EQ(
      CriticalWarningText(0xFF),
      "0xFF (spare below threshold, temperature, reliability degraded, read-only, volatile memory backup "
      "failed, persistent memory read-only, bit 6, bit 7)");
}

TEST(HealthLinesTest, TheOpeningLineSaysWhatTheDriveAndThePlatformGave) {
  EXPECT_EQ(HealthOpeningLine("/mnt/run", Opened("kel0001", ""), Reading(50, true)),
            "Health: nvme0 QEMU NVMe Ctrl (serial kel0001), 50C, media errors 0, spare 100%, used 0%");
  EXPECT_EQ(HealthOpeningLine("/mnt/run", Opened("kel0001", ""), Reading(50, true, 0x02)),
            "Health: nvme0 QEMU NVMe Ctrl (serial kel0001), 50C, critical warning 0x02 (temperature), media "
            "errors 0, spare 100%, used 0%");
  EXPECT_EQ(
      HealthOpeningLine("/mnt/run", Opened("", "media errors and warnings need root"), Reading(50, false)),
      "Health: nvme0 QEMU NVMe Ctrl, 50C (media errors and warnings need root)");
  plat::THealthSample Failed;
  EXPECT_EQ(HealthOpeningLine("/mnt/run", Opened("", ""), Failed),
            "Health: nvme0 QEMU NVMe Ctrl, the first reading failed");
  plat::THealthOpen Missing;
  Missing.Reason = "no block device under the folder";
  EXPECT_EQ(HealthOpeningLine("/dev/shm/run", Missing, Failed),
            "Health: not available for /dev/shm/run (no block device under the folder)");
}

TEST(HealthLinesTest, TheSummaryTellsTheRangeTheThrottlingTheNewErrorsAndTheWarnings) {
  plat::THealthDrive Drive;
  THealthTally Tally{41, 78, true, 2, 14, 0, 0};
  EXPECT_EQ(HealthSummaryLine(Tally, Drive),
            "Health: 41-78C, throttling 2 times (14 s), media errors +0, warnings none");
  Tally = {50, 50, true, 1, 3, 5, 0x02};
  EXPECT_EQ(HealthSummaryLine(Tally, Drive),
            "Health: 50-50C, throttling 1 time (3 s), media errors +5, warnings 0x02 (temperature)");
  Tally = {50, 52, true, 0, 0, 0, 0};
  EXPECT_EQ(HealthSummaryLine(Tally, Drive),
            "Health: 50-52C, throttling none, media errors +0, warnings none");
  Drive.LogNote = "media errors and warnings need root";
  Tally = {50, 51, false, 0, 0, 0, 0};
  EXPECT_EQ(HealthSummaryLine(Tally, Drive), "Health: 50-51C (media errors and warnings need root)");
  Tally = {};
  EXPECT_EQ(HealthSummaryLine(Tally, Drive), "Health: no temperature (media errors and warnings need root)");
}

}  // namespace
