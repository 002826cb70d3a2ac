// Adaptive TRIM control: more TRIM pressure while writes are slow, less again
// after a stable span.
#pragma once

#include <cstdint>
#include <optional>

#include "run/worker_set.h"

inline constexpr int kMaxAdaptiveThreads = 4;

class TAdaptiveControl {
 public:
  TAdaptiveControl(TRunWorkers& AWorkers, std::int64_t ATrimFileSize, TRunRecord* ARecord = nullptr)
      : FWorkers(AWorkers), FTrimFileSize(ATrimFileSize), FRecord(ARecord) {}
  // One step after a chunk; ANowSeconds comes from the monotonic stopwatch.
  void Step(std::int32_t ALatencyMs, double ANowSeconds);
  // Not set, or the moment the stable span began.
  const std::optional<double>& StableSince() const { return FStableSince; }

 private:
  TRunWorkers& FWorkers;
  std::int64_t FTrimFileSize;
  TRunRecord* FRecord;
  std::optional<double> FStableSince;
};
