#include "workers/health_record.h"

#include <algorithm>
#include <utility>

#include "workers/health_lines.h"

namespace {

// The higher thermal management level whose time or transitions grew
// between two logs; 0 for none.
int ThrottleLevel(const plat::THealthLog& ANow, const plat::THealthLog& ABefore) {
  for (int Level = 2; Level > 0; --Level)
    if (ANow.ThermalTransitions[Level - 1] > ABefore.ThermalTransitions[Level - 1] ||
        ANow.ThermalSeconds[Level - 1] > ABefore.ThermalSeconds[Level - 1])
      return Level;
  return 0;
}

}  // namespace

THealthRecord::THealthRecord(const plat::THealthDrive& ADrive, const plat::THealthSample& AFirst,
                             bool AAvailable)
    : FDrive(ADrive), FAvailable(AAvailable), FLatest(AFirst) {
  Count(AFirst);
  if (AFirst.Log) FFirstLog = FLastLog = AFirst.Log;
  // What the first reading shows is in the opening line, not a change.
  if (AFirst.TempC) {
    FAboveWarning = FDrive.WarningTempC && *AFirst.TempC > *FDrive.WarningTempC;
    FAboveCritical = FDrive.CriticalTempC && *AFirst.TempC > *FDrive.CriticalTempC;
    FTemperatures.push_back({0, *AFirst.TempC});
  }
}

void THealthRecord::Count(const plat::THealthSample& ASample) {
  if (ASample.TempC) {
    FTally.MinTempC = std::min(FTally.MinTempC.value_or(*ASample.TempC), *ASample.TempC);
    FTally.MaxTempC = std::max(FTally.MaxTempC.value_or(*ASample.TempC), *ASample.TempC);
  }
  if (!ASample.Log) return;
  const plat::THealthLog& Log = *ASample.Log;
  FTally.LogSeen = true;
  FTally.Warnings |= Log.CriticalWarning;
  FTally.ThrottleLevel = FLastLog ? ThrottleLevel(Log, *FLastLog) : 0;
  if (!FFirstLog) return;
  // Counters only grow; a drive that resets one counts nothing new.
  auto Since = [](std::uint64_t ANow, std::uint64_t AThen) { return ANow >= AThen ? ANow - AThen : 0; };
  FTally.Throttles = Since(Log.ThermalTransitions[0], FFirstLog->ThermalTransitions[0]) +
                     Since(Log.ThermalTransitions[1], FFirstLog->ThermalTransitions[1]);
  FTally.ThrottleSeconds = Since(Log.ThermalSeconds[0], FFirstLog->ThermalSeconds[0]) +
                           Since(Log.ThermalSeconds[1], FFirstLog->ThermalSeconds[1]);
  FTally.NewMediaErrors = Since(Log.MediaErrors, FFirstLog->MediaErrors);
}

std::vector<std::string> THealthRecord::Add(const plat::THealthSample& ASample, std::int64_t AWritten) {
  std::vector<std::string> Lines;
  auto Event = [&](THealthChange AChange) {
    Lines.push_back(std::move(AChange.Line));
    FEvents.push_back({AWritten, std::move(AChange.Mark)});
  };
  const std::lock_guard<std::mutex> Guard(FLock);
  FLatest = ASample;
  if (!FFirstLog && ASample.Log) FFirstLog = ASample.Log;
  Count(ASample);
  if (ASample.Log) {
    const plat::THealthLog& Log = *ASample.Log;
    const std::uint8_t Before = FLastLog ? FLastLog->CriticalWarning : 0;
    if (Log.CriticalWarning & ~Before) Event(CriticalWarningChange(Log.CriticalWarning, AWritten));
    if (FLastLog && Log.MediaErrors > FLastLog->MediaErrors)
      Event(MediaErrorsChange(FLastLog->MediaErrors, Log.MediaErrors, AWritten));
    for (int Level = 0; Level < 2; ++Level)
      if (FLastLog && Log.ThermalTransitions[Level] > FLastLog->ThermalTransitions[Level])
        Event(ThrottlingChange(Level + 1, AWritten));
    FLastLog = ASample.Log;
  }
  if (ASample.TempC) {
    const int Temp = *ASample.TempC;
    FTemperatures.push_back({AWritten, Temp});
    // Once a crossing: again only after the temperature fell back.
    auto Crossing = [&](const std::optional<int>& ALimit, bool& AAbove, const char* AName) {
      if (!ALimit) return;
      const bool Above = Temp > *ALimit;
      if (Above && !AAbove) Event(TemperatureChange(Temp, AName, *ALimit, AWritten));
      AAbove = Above;
    };
    Crossing(FDrive.WarningTempC, FAboveWarning, "warning");
    Crossing(FDrive.CriticalTempC, FAboveCritical, "critical");
  }
  return Lines;
}

plat::THealthSample THealthRecord::Latest() const {
  const std::lock_guard<std::mutex> Guard(FLock);
  return FLatest;
}

THealthTally THealthRecord::Tally() const {
  const std::lock_guard<std::mutex> Guard(FLock);
  return FTally;
}

std::vector<THealthPoint> THealthRecord::Temperatures() const {
  const std::lock_guard<std::mutex> Guard(FLock);
  return FTemperatures;
}

std::vector<THealthEvent> THealthRecord::Events() const {
  const std::lock_guard<std::mutex> Guard(FLock);
  return FEvents;
}
