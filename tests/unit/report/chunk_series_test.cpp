#include "report/chunk_series.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "report/run_record.h"

namespace {

// Chunk I (from 0): a stall every 1000th, a flush every 8th.
TChunkRecord Chunk(std::int64_t I) {
  const std::int32_t Latency = I % 1000 == 999 ? 2000 + static_cast<std::int32_t>(I % 7) : 30 + I % 50;
  return {static_cast<double>(I + 1) / 8, Latency, static_cast<std::int32_t>(1000 + I % 300), I % 8 == 7};
}

TEST(ChunkSeriesTest, KeepsEveryChunkUpToItsMarksThenHalvesIntoPairs) {
  TChunkSeries Series;
  for (std::size_t I = 0; I < kChartMarks; ++I) Series.Add(Chunk(static_cast<std::int64_t>(I)));
  ASSERT_EQ(Series.Marks().size(), kChartMarks);
  EXPECT_EQ(Series.Marks()[999].LatencyMs, 2005);
  EXPECT_EQ(Series.Marks()[999].Chunks, 1);

  Series.Add(Chunk(static_cast<std::int64_t>(kChartMarks)));
  ASSERT_EQ(Series.Marks().size(), kChartMarks / 2 + 1);
  EXPECT_EQ(Series.ChunksPerMark(), 2);
  // Chunks 998 and 999: 78 ms and a 2005 ms stall, then a flush.
  const TChunkRecord& Pair = Series.Marks()[499];
  EXPECT_EQ(Pair.Chunks, 2);
  EXPECT_EQ(Pair.LatencyMs, 1042);
  EXPECT_EQ(Pair.Fastest(), 78);
  EXPECT_EQ(Pair.Slowest(), 2005);
  EXPECT_EQ(Pair.Slow(), 1);
  EXPECT_EQ(Pair.FlushCount(), 1);
  EXPECT_TRUE(Pair.Flushed);
  EXPECT_EQ(Pair.GBWritten, 125.0);
  EXPECT_EQ(Pair.ThroughputMBps, 1000 + 999 % 300);
  EXPECT_EQ(Series.Marks().back().Chunks, 1);
}

TEST(ChunkSeriesTest, AMillionChunksKeepTheirTotalsInBoundedMarks) {
  TRunRecord Record;
  constexpr std::int64_t kChunks = 1000000;
  std::int64_t TotalMs = 0;
  for (std::int64_t I = 0; I < kChunks; ++I) {
    const TChunkRecord C = Chunk(I);
    TotalMs += C.LatencyMs;
    Record.AddChunk((I + 1) << 27, C.LatencyMs, C.ThroughputMBps, C.Flushed);
  }
  const std::vector<TChunkRecord> Marks = Record.ChartMarks();
  EXPECT_GT(Marks.size(), kChartMarks / 2);
  EXPECT_LE(Marks.size(), kChartMarks);
  std::int64_t Chunks = 0, Slow = 0, Flushes = 0, Total = 0;
  std::int32_t Fastest = 1 << 30, Slowest = 0;
  for (const TChunkRecord& Mark : Marks) {
    Chunks += Mark.Chunks;
    Slow += Mark.Slow();
    Flushes += Mark.FlushCount();
    Total += Mark.Total();
    Fastest = std::min(Fastest, Mark.Fastest());
    Slowest = std::max(Slowest, Mark.Slowest());
  }
  EXPECT_EQ(Chunks, kChunks);
  EXPECT_EQ(Slow, kChunks / 1000);
  EXPECT_EQ(Flushes, kChunks / 8);
  EXPECT_EQ(Total, TotalMs);
  EXPECT_EQ(Fastest, 30);
  EXPECT_EQ(Slowest, 2006);
  EXPECT_EQ(Marks.back().GBWritten, kChunks / 8.0);
  const TLatencyHistogram Latencies = Record.Latencies();
  EXPECT_EQ(Latencies.Count(), kChunks);
  EXPECT_EQ(Latencies.CountAbove(kStallThresholdMs), kChunks / 1000);
}

}  // namespace
