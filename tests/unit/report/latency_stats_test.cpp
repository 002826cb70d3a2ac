#include "report/latency_stats.h"

#include <gtest/gtest.h>

namespace {

TLatencyHistogram Latencies(const std::vector<std::int32_t>& AValues) {
  TLatencyHistogram Result;
  for (std::int32_t Value : AValues) Result.Add(Value);
  return Result;
}

TEST(LatencyStatsTest, PercentilesAreExactNearestRanks) {
  TLatencyHistogram Thousand;
  for (int I = 1000; I >= 1; --I) Thousand.Add(I);
  EXPECT_EQ(Thousand.Percentile(50), 500);
  EXPECT_EQ(Thousand.Percentile(90), 900);
  EXPECT_EQ(Thousand.Percentile(99), 990);
  EXPECT_EQ(Thousand.Percentile(99.9), 999);
  EXPECT_EQ(Latencies({7}).Percentile(50), 7);
  EXPECT_EQ(Latencies({7}).Percentile(99.9), 7);
  EXPECT_EQ(Latencies({4, 2, 3, 1}).Percentile(50), 2);
  EXPECT_EQ(Latencies({4, 2, 3, 1}).Percentile(90), 4);
  EXPECT_EQ(Latencies({100, 90, 80, 70, 60, 50, 40, 30, 20, 10}).Percentile(90), 90);
  // Repeated latencies count once each: 999 chunks of 40 ms and one of 5000.
  TLatencyHistogram Tail;
  Tail.Add(40, 999);
  Tail.Add(5000);
  EXPECT_EQ(Tail.Percentile(99.9), 40);
  EXPECT_EQ(Tail.Highest(), 5000);
  EXPECT_EQ(Tail.Nth(999), 5000);
  EXPECT_EQ(Tail.Nth(500), 40);
}

TEST(LatencyStatsTest, SummarisesSlowChunksAndProbeStalls) {
  const std::vector<TChartEvent> Events = {{TChartEventKind::ceProbeStall, 0.5, 700},
                                           {TChartEventKind::ceSpawn, 0.6, 200},
                                           {TChartEventKind::ceProbeStall, 0.7, 1200}};
  EXPECT_EQ(
      LatencyStatsLines(Latencies({40, 2500, 30, 1001, 1000, 50, 20, 60}), Events),
      (std::vector<std::string>{"Latency: p50 50ms | p90 2500ms | p99 2500ms | p99.9 2500ms | max 2500ms | "
                                "over 1000ms: 2 chunks, 3501ms total, longest 2500ms",
                                "Probe stalls: 2, longest 1200ms"}));
  EXPECT_EQ(LatencyStatsLines(Latencies({40, 30}), {}),
            (std::vector<std::string>{"Latency: p50 30ms | p90 40ms | p99 40ms | p99.9 40ms | max 40ms | "
                                      "over 1000ms: 0 chunks, 0ms total",
                                      "Probe stalls: 0"}));
  EXPECT_EQ(LatencyStatsLines({}, Events), std::vector<std::string>{"Latency: no chunks written"});
}

}  // namespace
