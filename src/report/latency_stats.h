// The closing latency summary: exact percentiles of every chunk's latency,
// from the count per millisecond.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/loop_events.h"
#include "report/latency_histogram.h"
#include "report/run_record.h"

// The figures of the summary, in milliseconds; the percentiles and the
// maximum are 0 when no chunk was written.
struct TLatencySummary {
  std::int64_t Chunks = 0;
  std::int32_t P50 = 0, P90 = 0, P99 = 0, P999 = 0, Max = 0;
  std::int64_t SlowChunks = 0;   // over kStallThresholdMs
  std::int64_t SlowTotalMs = 0;  // their latencies added up
  std::int64_t ProbeStalls = 0;
  std::int64_t LongestProbeStallMs = 0;
};

TLatencySummary SummariseLatency(const TLatencyHistogram& ALatencies,
                                 const std::vector<TChartEvent>& AEvents);
// The summary lines for the chunks and events of a run.
std::vector<std::string> LatencyStatsLines(const TLatencyHistogram& ALatencies,
                                           const std::vector<TChartEvent>& AEvents);

// -latencystats: the summary lines at the loop's end, after the closing
// average and a repeated run's lines, from ARecord's chunks and events.
class TLatencyStatsLines final : public TLoopListener {
 public:
  explicit TLatencyStatsLines(const TRunRecord& ARecord) : FRecord(ARecord) {}
  void LoopFinishes(const TLoopEnds&) override;

 private:
  const TRunRecord& FRecord;
};
