#include "report/latency_stats.h"

#include <algorithm>
#include <cmath>

std::int32_t Percentile(const std::vector<std::int32_t>& ASorted, double APercent) {
  // Nearest rank: the smallest value with at least APercent of the chunks at or below it.
  const double Rank = std::ceil(APercent / 100.0 * static_cast<double>(ASorted.size()) - 1e-9);
  const std::size_t Index = Rank < 1 ? 0 : static_cast<std::size_t>(Rank) - 1;
  return ASorted[std::min(Index, ASorted.size() - 1)];
}

TLatencySummary SummariseLatency(const std::vector<TChunkRecord>& AChunks,
                                 const std::vector<TChartEvent>& AEvents) {
  TLatencySummary Summary;
  for (const TChartEvent& Event : AEvents)
    if (Event.Kind == TChartEventKind::ceProbeStall) {
      ++Summary.ProbeStalls;
      Summary.LongestProbeStallMs = std::max<std::int64_t>(Summary.LongestProbeStallMs, Event.Value);
    }
  if (AChunks.empty()) return Summary;
  std::vector<std::int32_t> Sorted;
  Sorted.reserve(AChunks.size());
  for (const TChunkRecord& Chunk : AChunks) {
    Sorted.push_back(Chunk.LatencyMs);
    if (Chunk.LatencyMs > kStallThresholdMs) {
      ++Summary.SlowChunks;
      Summary.SlowTotalMs += Chunk.LatencyMs;
    }
  }
  std::sort(Sorted.begin(), Sorted.end());
  Summary.Chunks = static_cast<std::int64_t>(Sorted.size());
  Summary.P50 = Percentile(Sorted, 50);
  Summary.P90 = Percentile(Sorted, 90);
  Summary.P99 = Percentile(Sorted, 99);
  Summary.P999 = Percentile(Sorted, 99.9);
  Summary.Max = Sorted.back();
  return Summary;
}

std::vector<std::string> LatencyStatsLines(const std::vector<TChunkRecord>& AChunks,
                                           const std::vector<TChartEvent>& AEvents) {
  if (AChunks.empty()) return {"Latency: no chunks written"};
  const TLatencySummary S = SummariseLatency(AChunks, AEvents);
  auto Ms = [](std::int64_t AValue) { return std::to_string(AValue) + "ms"; };
  std::string Latency = "Latency: p50 " + Ms(S.P50) + " | p90 " + Ms(S.P90) + " | p99 " + Ms(S.P99) +
                        " | p99.9 " + Ms(S.P999) + " | max " + Ms(S.Max) + " | over " +
                        Ms(kStallThresholdMs) + ": " + std::to_string(S.SlowChunks) + " chunks, " +
                        Ms(S.SlowTotalMs) + " total";
  if (S.SlowChunks > 0) Latency += ", longest " + Ms(S.Max);
  std::string Probes = "Probe stalls: " + std::to_string(S.ProbeStalls);
  if (S.ProbeStalls > 0) Probes += ", longest " + Ms(S.LongestProbeStallMs);
  return {Latency, Probes};
}
