// The texts of -health's lines, all in one place: the opening one after the
// announcement, the "[HEALTH]" line of each change the record sees, and the
// summary after the closing average. Which changes there were is the
// record's to decide.
#pragma once

#include <cstdint>
#include <string>

#include "base/console.h"
#include "base/loop_events.h"
#include "platform/health.h"
#include "workers/health_record.h"

// The names of the critical warning's bits that are set: "0x02 (temperature)".
std::string CriticalWarningText(std::uint8_t AWarning);

// "Health: nvme0 <model> (serial <serial>), 50C, media errors 0, spare 100%,
// used 0%", or "Health: not available for <folder> (<reason>)".
std::string HealthOpeningLine(const std::string& AFolder, const plat::THealthOpen& AOpen,
                              const plat::THealthSample& AFirst);
// "Health: 41-78C, throttling 2 times (14 s), media errors +0, warnings none".
std::string HealthSummaryLine(const THealthTally& ATally, const plat::THealthDrive& ADrive);

// A change seen with AWritten bytes written: its "[HEALTH]" line, and the
// few words that mark it on the chart.
struct THealthChange {
  std::string Line;
  std::string Mark;
};
// "[HEALTH] Critical warning 0x02 (temperature) at 7.00GB"; AWarning is the
// whole warning byte, the bits seen before too.
THealthChange CriticalWarningChange(std::uint8_t AWarning, std::int64_t AWritten);
// "[HEALTH] Media errors 1 -> 4 at 11.00GB".
THealthChange MediaErrorsChange(std::uint64_t ABefore, std::uint64_t ANow, std::int64_t AWritten);
// "[HEALTH] Thermal throttling (level 1) began at 12.00GB"; ALevel 1 or 2.
THealthChange ThrottlingChange(int ALevel, std::int64_t AWritten);
// "[HEALTH] Temperature 78C at 2.00GB: above the drive's warning threshold
// 75C"; AThreshold "warning" or "critical".
THealthChange TemperatureChange(int ATempC, const char* AThreshold, int ALimitC, std::int64_t AWritten);

// -health's summary line at the loop's end, after the other closing lines;
// for a record with a drive to read.
class THealthSummary final : public TLoopListener {
 public:
  explicit THealthSummary(const THealthRecord& ARecord) : FRecord(ARecord) {}
  void LoopFinishes(const TLoopEnds&) override {
    WriteLine(HealthSummaryLine(FRecord.Tally(), FRecord.Drive()));
  }

 private:
  const THealthRecord& FRecord;
};
