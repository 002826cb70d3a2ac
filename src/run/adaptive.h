// Adaptive TRIM control: more TRIM pressure while writes are slow, less again
// after a stable span.
#pragma once

#include <cstdint>
#include <optional>

#include "base/loop_events.h"
#include "run/worker_set.h"

inline constexpr int kMaxAdaptiveThreads = 4;

// A listener that acts beside the run: after each chunk it may start or
// remove a TRIM worker (and say so), before the chunk's own lines.
class TAdaptiveControl final : public TLoopListener {
 public:
  TAdaptiveControl(TRunWorkers& AWorkers, TTrimSetup ASetup, TRunRecord* ARecord = nullptr)
      : FWorkers(AWorkers), FSetup(std::move(ASetup)), FRecord(ARecord) {}
  // One step after a chunk; ANowSeconds comes from the monotonic stopwatch.
  void Step(std::int32_t ALatencyMs, double ANowSeconds);
  void ChunkEnds(const TChunkDone& AChunk) override { Step(AChunk.LatencyMs, AChunk.Seconds); }
  // The adaptive workers running now.
  std::int32_t Spawned() const { return static_cast<std::int32_t>(FWorkers.AdaptiveThreads.size()); }
  // Not set, or the moment the stable span began.
  const std::optional<double>& StableSince() const { return FStableSince; }

 private:
  TRunWorkers& FWorkers;
  TTrimSetup FSetup;
  TRunRecord* FRecord;
  std::optional<double> FStableSince;
};
