#include "run/latency_stats.h"

#include <algorithm>
#include <cmath>

std::int32_t Percentile(const std::vector<std::int32_t>& ASorted, double APercent) {
  // Nearest rank: the smallest value with at least APercent of the chunks at or below it.
  const double Rank = std::ceil(APercent / 100.0 * static_cast<double>(ASorted.size()) - 1e-9);
  const std::size_t Index = Rank < 1 ? 0 : static_cast<std::size_t>(Rank) - 1;
  return ASorted[std::min(Index, ASorted.size() - 1)];
}

std::vector<std::string> LatencyStatsLines(const std::vector<TChunkRecord>& AChunks,
                                           const std::vector<TChartEvent>& AEvents) {
  if (AChunks.empty()) return {"Latency: no chunks written"};
  std::vector<std::int32_t> Sorted;
  std::int64_t SlowCount = 0, SlowTotal = 0;
  for (const TChunkRecord& Chunk : AChunks) {
    Sorted.push_back(Chunk.LatencyMs);
    if (Chunk.LatencyMs > kStallThresholdMs) {
      ++SlowCount;
      SlowTotal += Chunk.LatencyMs;
    }
  }
  std::sort(Sorted.begin(), Sorted.end());
  auto Ms = [](std::int64_t AValue) { return std::to_string(AValue) + "ms"; };
  std::string Latency = "Latency: p50 " + Ms(Percentile(Sorted, 50)) + " | p90 " +
                        Ms(Percentile(Sorted, 90)) + " | p99 " + Ms(Percentile(Sorted, 99)) + " | p99.9 " +
                        Ms(Percentile(Sorted, 99.9)) + " | max " + Ms(Sorted.back()) + " | over " +
                        Ms(kStallThresholdMs) + ": " + std::to_string(SlowCount) + " chunks, " +
                        Ms(SlowTotal) + " total";
  if (SlowCount > 0) Latency += ", longest " + Ms(Sorted.back());
  std::int64_t ProbeCount = 0, ProbeLongest = 0;
  for (const TChartEvent& Event : AEvents)
    if (Event.Kind == TChartEventKind::ceProbeStall) {
      ++ProbeCount;
      ProbeLongest = std::max<std::int64_t>(ProbeLongest, Event.Value);
    }
  std::string Probes = "Probe stalls: " + std::to_string(ProbeCount);
  if (ProbeCount > 0) Probes += ", longest " + Ms(ProbeLongest);
  return {Latency, Probes};
}
