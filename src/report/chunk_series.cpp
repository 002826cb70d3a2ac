#include "report/chunk_series.h"

#include <algorithm>
#include <cmath>

TChunkRecord MergeChunks(const TChunkRecord& AEarlier, const TChunkRecord& ALater) {
  TChunkRecord Result{ALater.GBWritten, 0, ALater.ThroughputMBps, AEarlier.Flushed || ALater.Flushed};
  Result.Chunks = AEarlier.Chunks + ALater.Chunks;
  Result.FastestMs = std::min(AEarlier.Fastest(), ALater.Fastest());
  Result.SlowestMs = std::max(AEarlier.Slowest(), ALater.Slowest());
  Result.SlowChunks = AEarlier.Slow() + ALater.Slow();
  Result.Flushes = AEarlier.FlushCount() + ALater.FlushCount();
  Result.TotalMs = AEarlier.Total() + ALater.Total();
  Result.LatencyMs =
      static_cast<std::int32_t>(std::llround(static_cast<double>(Result.TotalMs) / Result.Chunks));
  return Result;
}

void TChunkSeries::Add(const TChunkRecord& AChunk) {
  if (!FMarks.empty() && FMarks.back().Chunks < FSpan) {
    FMarks.back() = MergeChunks(FMarks.back(), AChunk);
    return;
  }
  if (FMarks.size() == kChartMarks) {
    for (std::size_t I = 0; I < kChartMarks / 2; ++I)
      FMarks[I] = MergeChunks(FMarks[2 * I], FMarks[2 * I + 1]);
    FMarks.resize(kChartMarks / 2);
    FSpan *= 2;
  }
  FMarks.push_back(AChunk);
}
