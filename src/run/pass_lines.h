// A repeated run's pass lines ("[PASS] 2 of 3", "[PASS] Deleting ...",
// "Pass 2: ...") and its record of the passes, for the summary and the chart.
#pragma once

#include <cstdint>

#include "base/loop_events.h"
#include "report/latency_histogram.h"
#include "report/summary_series.h"
#include "run/write_loop.h"

// Early in the listeners' list: a later one may add its own line of a pass
// right after the pass's line.
class TPassLines final : public TLoopListener {
 public:
  // APlan: the passes asked for and the time, for the lines; APasses and
  // APassCount: the record of every pass that began, and their count.
  TPassLines(const TPassPlan& APlan, TPassRecord& APasses, std::int64_t& APassCount)
      : FPassesAsked(APlan.Passes),
        FDurationSeconds(APlan.DurationSeconds),
        FPasses(APasses),
        FPassCount(APassCount) {}
  void ChunkEnds(const TChunkDone& AChunk) override { FLatencies.Add(AChunk.LatencyMs); }
  void PassStarts(const TPassBegins& APass) override;
  void FileDeleted(const TFileDeleted& AFile) override;
  void PassFinishes(const TPassEnds& APass) override;

 private:
  std::int64_t FPassesAsked;  // 0: no count
  double FDurationSeconds;    // 0: no time limit
  TPassRecord& FPasses;
  std::int64_t& FPassCount;
  TLatencyHistogram FLatencies;  // the pass's
};
