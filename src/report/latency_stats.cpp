/*
 * Boils a run's latency histogram and chart events down to one set of figures, and words these as
 * closing lines. SummariseLatency does the counting, LatencyStatsLines the wording, and the
 * listener writes the lines out when the loop finishes.
 */
#include "report/latency_stats.h"

#include <algorithm>

#include "base/console.h"

TLatencySummary SummariseLatency(const TLatencyHistogram& ALatencies,
                                 const std::vector<TChartEvent>& AEvents) {
  TLatencySummary Summary;
  // Counted before the test for an empty histogram, since probe stalls come from the events and
  // can exist without a chunk.
  for (const TChartEvent& Event : AEvents)
    if (Event.Kind == TChartEventKind::ceProbeStall) {
      ++Summary.ProbeStalls;
      Summary.LongestProbeStallMs = std::max<std::int64_t>(Summary.LongestProbeStallMs, Event.Value);
    }
  if (ALatencies.Empty()) return Summary;
  Summary.Chunks = ALatencies.Count();
  Summary.SlowChunks = ALatencies.CountAbove(kStallThresholdMs);
  Summary.SlowTotalMs = ALatencies.TotalAbove(kStallThresholdMs);
  Summary.P50 = ALatencies.Percentile(50);
  Summary.P90 = ALatencies.Percentile(90);
  Summary.P99 = ALatencies.Percentile(99);
  Summary.P999 = ALatencies.Percentile(99.9);
  Summary.Max = ALatencies.Highest();
  return Summary;
}

std::vector<std::string> LatencyStatsLines(const TLatencyHistogram& ALatencies,
                                           const std::vector<TChartEvent>& AEvents) {
  // An empty histogram gives this one line alone; otherwise there are two, latency first and
  // probes second.
  if (ALatencies.Empty()) return {"Latency: no chunks written"};
  const TLatencySummary S = SummariseLatency(ALatencies, AEvents);
  auto Ms = [](std::int64_t AValue) { return std::to_string(AValue) + "ms"; };
  std::string Latency = "Latency: p50 " + Ms(S.P50) + " | p90 " + Ms(S.P90) + " | p99 " + Ms(S.P99) +
                        " | p99.9 " + Ms(S.P999) + " | max " + Ms(S.Max) + " | over " +
                        Ms(kStallThresholdMs) + ": " + std::to_string(S.SlowChunks) + " chunks, " +
                        Ms(S.SlowTotalMs) + " total";
  // The longest slow chunk is the slowest chunk of all, so Max serves here once at least one chunk
  // lies over the threshold.
  if (S.SlowChunks > 0) Latency += ", longest " + Ms(S.Max);
  std::string Probes = "Probe stalls: " + std::to_string(S.ProbeStalls);
  if (S.ProbeStalls > 0) Probes += ", longest " + Ms(S.LongestProbeStallMs);
  return {Latency, Probes};
}

void TLatencyStatsLines::LoopFinishes(const TLoopEnds&) {
  for (const std::string& Line : LatencyStatsLines(FRecord.Latencies(), FRecord.Events())) WriteLine(Line);
}
