#include "report/latency_stats.h"

#include <gtest/gtest.h>

namespace {

std::vector<TChunkRecord> Chunks(const std::vector<std::int32_t>& ALatencies) {
  std::vector<TChunkRecord> Result;
  for (std::int32_t Latency : ALatencies) Result.push_back({0, Latency, 0, false});
  return Result;
}

TEST(LatencyStatsTest, PercentilesAreExactNearestRanks) {
  std::vector<std::int32_t> Sorted;
  for (int I = 1; I <= 1000; ++I) Sorted.push_back(I);
  EXPECT_EQ(Percentile(Sorted, 50), 500);
  EXPECT_EQ(Percentile(Sorted, 90), 900);
  EXPECT_EQ(Percentile(Sorted, 99), 990);
  EXPECT_EQ(Percentile(Sorted, 99.9), 999);
  EXPECT_EQ(Percentile({7}, 50), 7);
  EXPECT_EQ(Percentile({7}, 99.9), 7);
  EXPECT_EQ(Percentile({1, 2, 3, 4}, 50), 2);
  EXPECT_EQ(Percentile({1, 2, 3, 4}, 90), 4);
  EXPECT_EQ(Percentile({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 90), 90);
}

TEST(LatencyStatsTest, SummarisesSlowChunksAndProbeStalls) {
  const std::vector<TChartEvent> Events = {{TChartEventKind::ceProbeStall, 0.5, 700},
                                           {TChartEventKind::ceSpawn, 0.6, 200},
                                           {TChartEventKind::ceProbeStall, 0.7, 1200}};
  EXPECT_EQ(
      LatencyStatsLines(Chunks({40, 2500, 30, 1001, 1000, 50, 20, 60}), Events),
      (std::vector<std::string>{"Latency: p50 50ms | p90 2500ms | p99 2500ms | p99.9 2500ms | max 2500ms | "
                                "over 1000ms: 2 chunks, 3501ms total, longest 2500ms",
                                "Probe stalls: 2, longest 1200ms"}));
  EXPECT_EQ(LatencyStatsLines(Chunks({40, 30}), {}),
            (std::vector<std::string>{"Latency: p50 30ms | p90 40ms | p99 40ms | p99.9 40ms | max 40ms | "
                                      "over 1000ms: 0 chunks, 0ms total",
                                      "Probe stalls: 0"}));
  EXPECT_EQ(LatencyStatsLines({}, Events), std::vector<std::string>{"Latency: no chunks written"});
}

}  // namespace
