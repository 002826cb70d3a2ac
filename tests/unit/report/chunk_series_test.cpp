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

// A chunk's own rate: its bytes over its write call; merged, the bytes of
// both over their time, so that a slow chunk weighs as long as it took.
TEST(ChunkSeriesTest, AChunksOwnRateMergesAsBytesOverTime) {
  TRunRecord Record;
  Record.AddChunk(64 << 20, 16, 4000, false);   // 64 MiB in 16 ms: 4000 MB/s
  Record.AddChunk(128 << 20, 64, 2000, false);  // 64 MiB in 64 ms: 1000 MB/s
  Record.AddChunk(160 << 20, 0, 2000, false);   // no time measured
  const std::vector<TChunkRecord> Marks = Record.ChartMarks();
  ASSERT_EQ(Marks.size(), 3u);
  EXPECT_EQ(Marks[0].Bytes, 64 << 20);
  EXPECT_DOUBLE_EQ(Marks[0].OwnMBps(), 4000);
  EXPECT_DOUBLE_EQ(Marks[1].OwnMBps(), 1000);
  EXPECT_EQ(Marks[2].Bytes, 32 << 20);
  EXPECT_LT(Marks[2].OwnMBps(), 0);
  // 128 MiB in 80 ms, not the mean of 4000 and 1000.
  EXPECT_DOUBLE_EQ(MergeChunks(Marks[0], Marks[1]).OwnMBps(), 1600);
  EXPECT_DOUBLE_EQ(MergeChunks(MergeChunks(Marks[0], Marks[1]), Marks[2]).OwnMBps(), 2000);
  const TChunkRecord Unknown{1, 30, 100, false};
  EXPECT_LT(Unknown.OwnMBps(), 0) << "bytes not known";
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
  std::int64_t Chunks = 0, Slow = 0, Flushes = 0, Total = 0, Bytes = 0;
  std::int32_t Fastest = 1 << 30, Slowest = 0;
  for (const TChunkRecord& Mark : Marks) {
    Chunks += Mark.Chunks;
    Bytes += Mark.Bytes;
    // Its own rate is its chunks' bytes over their time, not a mean of rates.
    EXPECT_DOUBLE_EQ(Mark.OwnMBps(), static_cast<double>(Mark.Bytes) / (1 << 20) / (Mark.Total() / 1000.0));
    EXPECT_EQ(Mark.Bytes, Mark.Chunks << 27);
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
  EXPECT_EQ(Bytes, kChunks << 27);
  EXPECT_EQ(Fastest, 30);
  EXPECT_EQ(Slowest, 2006);
  EXPECT_EQ(Marks.back().GBWritten, kChunks / 8.0);
  const TLatencyHistogram Latencies = Record.Latencies();
  EXPECT_EQ(Latencies.Count(), kChunks);
  EXPECT_EQ(Latencies.CountAbove(kStallThresholdMs), kChunks / 1000);
}

}  // namespace
