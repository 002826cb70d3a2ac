// What -health has seen of the drive: the latest reading for the loop and
// the telemetry, the changes worth a line, the temperatures for the chart and
// the tally for the closing summary. Safe to read while the poller adds.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/health.h"

// A change worth a "[HEALTH]" line, where the run stood when it was seen.
struct THealthEvent {
  std::int64_t Bytes;
  std::string Text;  // the chart's mark of it: "media errors 4"
};

struct THealthPoint {
  std::int64_t Bytes;
  int TempC;
};

struct THealthTally {
  std::optional<int> MinTempC, MaxTempC;
  bool LogSeen = false;               // a reading had the log
  std::uint64_t Throttles = 0;        // thermal management transitions during the run
  std::uint64_t ThrottleSeconds = 0;  // and their time
  std::uint64_t NewMediaErrors = 0;   // since the first reading with the log
  std::uint8_t Warnings = 0;          // every critical warning bit seen set
  // At the latest reading with the log: the higher thermal management level
  // whose time or transitions grew since the reading before (0: none).
  int ThrottleLevel = 0;
};

class THealthRecord {
 public:
  // Without a drive to read (AAvailable false) the record stays empty: the
  // telemetry's cells then stay empty too.
  THealthRecord(const plat::THealthDrive& ADrive, const plat::THealthSample& AFirst, bool AAvailable = true);

  // A reading taken with AWritten bytes written; returns the "[HEALTH]"
  // lines of what changed since the reading before, each change once.
  std::vector<std::string> Add(const plat::THealthSample& ASample, std::int64_t AWritten);

  const plat::THealthDrive& Drive() const { return FDrive; }
  bool Available() const { return FAvailable; }
  plat::THealthSample Latest() const;
  THealthTally Tally() const;
  std::vector<THealthPoint> Temperatures() const;
  std::vector<THealthEvent> Events() const;

 private:
  void Count(const plat::THealthSample& ASample);

  const plat::THealthDrive FDrive;
  const bool FAvailable;
  mutable std::mutex FLock;
  plat::THealthSample FLatest;
  // What the changes are measured against: the last log, and whether the
  // temperature stood above each threshold.
  std::optional<plat::THealthLog> FLastLog;
  std::optional<plat::THealthLog> FFirstLog;
  bool FAboveWarning = false, FAboveCritical = false;
  THealthTally FTally;
  std::vector<THealthPoint> FTemperatures;
  std::vector<THealthEvent> FEvents;
};
