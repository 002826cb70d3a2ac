/*
 * Keeps latencies as counts in an ordered map, so that ranks and tails are found by walking its
 * keys upwards.
 */
#include "report/latency_histogram.h"

#include <algorithm>
#include <cmath>

void TLatencyHistogram::Add(std::int32_t AMs, std::int64_t ACount) {
  FCounts[AMs] += ACount;
  FCount += ACount;
}

std::int32_t TLatencyHistogram::Nth(std::int64_t AIndex) const {
  std::int64_t Below = 0;
  for (const auto& [Ms, Count] : FCounts) {
    Below += Count;
    if (AIndex < Below) return Ms;
  }
  return Highest();
}

std::int32_t TLatencyHistogram::Percentile(double APercent) const {
  // The 1e-9 takes off rounding noise before the ceil: 99.9 percent of 1000 coming out a hair
  // above 999 would otherwise give rank 1000. Rank 999 is index 998.
  const double Rank = std::ceil(APercent / 100.0 * static_cast<double>(FCount) - 1e-9);
  const std::int64_t Index = Rank < 1 ? 0 : static_cast<std::int64_t>(Rank) - 1;
  return Nth(std::min(Index, FCount - 1));
}

std::int64_t TLatencyHistogram::CountAbove(std::int32_t AMs) const {
  std::int64_t Result = 0;
  for (auto It = FCounts.upper_bound(AMs); It != FCounts.end(); ++It) Result += It->second;
  return Result;
}

std::int64_t TLatencyHistogram::TotalAbove(std::int32_t AMs) const {
  std::int64_t Result = 0;
  for (auto It = FCounts.upper_bound(AMs); It != FCounts.end(); ++It) Result += It->first * It->second;
  return Result;
}
