// What the drive counted of the run's writes (-health): its write counters
// read at the start, after each pass (its last flush done) and at the end,
// at most once a second; the "Drive:" lines, and the figures of the JSON
// summary and the metrics.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/loop_events.h"
#include "base/stopwatch.h"
#include "platform/health.h"
#include "report/bounded_series.h"
#include "report/summary_series.h"
#include "workers/drive_lines.h"
#include "workers/drive_writes.h"

class TMetricsWriter;
struct TDriveWriteGauges;

// What the drive counted in one pass, or in consecutive passes taken
// together; entry for entry beside the summary's passes.
struct TDrivePassEntry {
  std::int64_t Passes = 1;
  // The readings taken at the end of its passes; 0: its writes are counted
  // with the next entry that has one (it ended within a second of the reading before).
  std::int64_t Readings = 0;
  bool HostGiven = true;  // every reading of it gave the host's figures
  std::int64_t HostBytes = 0;
  bool MediaGiven = true;  // every reading of it gave the media's
  std::int64_t MediaBytes = 0;
};

std::int64_t DrivePassesOf(const TDrivePassEntry& AEntry);
TDrivePassEntry MergeDrivePasses(const TDrivePassEntry& AEarlier, const TDrivePassEntry& ALater);
using TDrivePassSeries = TBoundedSeries<TDrivePassEntry, DrivePassesOf, MergeDrivePasses>;

// The run's figures, for the JSON summary.
struct TDriveSummary {
  std::string Device;  // the controller's (disk's) name; empty where none was found
  std::string Reason;  // why no counters were read: "not available (...)", "need root"; empty when read
  std::optional<plat::TWriteCounters> Start, End;
  std::optional<TDriveWrites> Writes;  // from Start to End, where both were read
  std::int64_t KelvarinBytes = 0;
  std::int64_t TrimFileBytes = 0;
  std::vector<TDrivePassEntry> Passes;  // a repeated run's, beside its passes
};

struct TDriveCountersSetup {
  plat::THealthSource* Source = nullptr;  // none: the drive is not available
  std::string Device;
  std::string NotAvailable;                              // the reason, without a source
  const std::atomic<std::int64_t>* TrimBytes = nullptr;  // what the TRIM workers' files took
  bool Repeated = false;                                 // a repeated run: a line and an entry for each pass
  bool NoFlush = false;                                  // -flushmode never
  TMetricsWriter* Metrics = nullptr;                     // none without a metrics file
  // Test seam: waits AMs; none: a sleep.
  void (*Wait)(std::uint32_t AMs) = nullptr;
};

class TDriveCounters final : public TLoopListener {
 public:
  explicit TDriveCounters(const TDriveCountersSetup& ASetup);

  // The first reading, before the workers start.
  void Begin();
  void PassFinishes(const TPassEnds& AEnd) override;
  // The last reading and the closing lines, after the "Health:" line.
  void LoopFinishes(const TLoopEnds& AEnd) override;

  TDriveSummary Summary() const;

 private:
  // A reading at least a second after the one before, waiting for the rest
  // of the second when AWait; nothing when it is too early or it failed.
  std::optional<plat::TWriteCounters> Read(bool AWait);
  void PassReading(std::int32_t ALastPass, const plat::TWriteCounters& ANow);
  void AddEntries(std::int32_t ALastPass, const TDrivePassEntry* AReading);
  void ShowInMetrics(const TDriveWrites& AWrites);
  std::vector<std::string> ClosingLines() const;

  TDriveCountersSetup FSetup;
  TStopwatch FSinceReading;
  std::optional<plat::TWriteCounters> FStart, FLast, FEnd;
  std::string FStartReason, FEndReason;
  std::optional<TDriveWrites> FWrites;
  std::int32_t FPending = 0;  // the first pass not yet counted by a reading; 0: none
  std::int32_t FLastPass = 0;
  TDrivePassLines FPassLines;
  TDrivePassSeries FPasses{kSummaryEntries};
  std::string FToldFailure;  // a failed pass reading's reason, said once
  std::int64_t FKelvarinBytes = 0;
  std::int64_t FTrimBytes = 0;
};
