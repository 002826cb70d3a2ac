// A repeated run's write cliffs: each chunk's own rate watched, a cliff or
// a recovery said at once ("[CLIFF] ..."), kept for the summary and the
// chart, and what each pass wrote before its cliff in the closing "Cache:"
// line.
#pragma once

#include <cstdint>

#include "base/loop_events.h"
#include "report/summary_series.h"
#include "report/write_cliff.h"

class TMetricsWriter;

class TCliffWatch final : public TLoopListener {
 public:
  // ASpanBytes: how long a level must hold (CliffSpanBytes). ABuffered: a
  // cliff may be the system's write cache. ACliffs and AFalls: the record of
  // the cliffs and recoveries, and the count of cliffs. AMetrics: none
  // without a metrics file.
  TCliffWatch(std::int64_t ASpanBytes, bool ABuffered, TCliffSeries& ACliffs, std::int64_t& AFalls,
              TMetricsWriter* AMetrics)
      : FCliff({.SpanBytes = ASpanBytes}),
        FBuffered(ABuffered),
        FCliffs(ACliffs),
        FFalls(AFalls),
        FMetrics(AMetrics) {}
  void LoopStarts(const TLoopBegins&) override { FCache.StartPass(1, 0, false); }
  // The chunk's own rate: its bytes over its write call's and its flush's
  // time, the drive's part of it. Not the running average, which would hide
  // the fall, nor the time since the chunk before, which holds the run's
  // own reports.
  void ChunkEnds(const TChunkDone& AChunk) override;
  void PassStarts(const TPassBegins& APass) override;
  void LoopFinishes(const TLoopEnds&) override;

 private:
  TWriteCliff FCliff;
  TCacheTally FCache;
  bool FBuffered;
  TCliffSeries& FCliffs;
  std::int64_t& FFalls;
  TMetricsWriter* FMetrics;
  std::int32_t FPass = 1;
};
