// The chunks as the chart shows them: one mark per chunk up to a fixed
// number of marks, then marks of consecutive chunks, so that a run of any
// length costs the same memory and draws a chart of the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/stall_thresholds.h"
#include "report/bounded_series.h"

// One chunk, or consecutive chunks taken together (Chunks > 1: the fields
// below it are theirs; a single chunk needs only the first four).
struct TChunkRecord {
  double GBWritten;             // after its last chunk, GiB
  std::int32_t LatencyMs;       // the chunk's write call; of several, their mean
  std::int32_t ThroughputMBps;  // running throughput after its last chunk
  bool Flushed;                 // a flush followed it, or one of them
  std::int64_t Chunks = 1;
  std::int32_t FastestMs = 0;
  std::int32_t SlowestMs = 0;
  std::int64_t SlowChunks = 0;  // over kStallThresholdMs
  std::int64_t Flushes = 0;
  std::int64_t TotalMs = 0;  // their latencies added up
  std::int64_t Bytes = 0;    // what it wrote, or they; 0: not known

  std::int32_t Fastest() const { return Chunks > 1 ? FastestMs : LatencyMs; }
  std::int32_t Slowest() const { return Chunks > 1 ? SlowestMs : LatencyMs; }
  std::int64_t Slow() const { return Chunks > 1 ? SlowChunks : LatencyMs > kStallThresholdMs ? 1 : 0; }
  std::int64_t FlushCount() const { return Chunks > 1 ? Flushes : Flushed ? 1 : 0; }
  std::int64_t Total() const { return Chunks > 1 ? TotalMs : LatencyMs; }
  // Its own rate: its bytes over its write calls' time, in MB (2^20 bytes)
  // per second; below zero when either is not known.
  double OwnMBps() const;
};

// A power of two: a full series halves into marks of twice as many chunks.
inline constexpr std::size_t kChartMarks = 8192;

// AEarlier and ALater, consecutive, as one mark.
TChunkRecord MergeChunks(const TChunkRecord& AEarlier, const TChunkRecord& ALater);
std::int64_t ChunksOf(const TChunkRecord& AMark);

class TChunkSeries {
 public:
  void Add(const TChunkRecord& AChunk) { FMarks.Add(AChunk); }
  const std::vector<TChunkRecord>& Marks() const { return FMarks.Items(); }
  std::int64_t ChunksPerMark() const { return FMarks.PerItem(); }

 private:
  TBoundedSeries<TChunkRecord, ChunksOf, MergeChunks> FMarks{kChartMarks};
};
