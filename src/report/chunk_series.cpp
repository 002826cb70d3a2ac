#include "report/chunk_series.h"

#include <algorithm>
#include <cmath>

#include "base/units.h"

double TChunkRecord::OwnMBps() const {
  const std::int64_t Ms = Total();
  if (Bytes <= 0 || Ms <= 0) return -1;
  return static_cast<double>(Bytes) / kBytesPerMB / (static_cast<double>(Ms) / 1000);
}

TChunkRecord MergeChunks(const TChunkRecord& AEarlier, const TChunkRecord& ALater) {
  TChunkRecord Result{ALater.GBWritten, 0, ALater.ThroughputMBps, AEarlier.Flushed || ALater.Flushed};
  Result.Chunks = AEarlier.Chunks + ALater.Chunks;
  Result.FastestMs = std::min(AEarlier.Fastest(), ALater.Fastest());
  Result.SlowestMs = std::max(AEarlier.Slowest(), ALater.Slowest());
  Result.SlowChunks = AEarlier.Slow() + ALater.Slow();
  Result.Flushes = AEarlier.FlushCount() + ALater.FlushCount();
  Result.TotalMs = AEarlier.Total() + ALater.Total();
  Result.Bytes = AEarlier.Bytes + ALater.Bytes;
  Result.LatencyMs =
      static_cast<std::int32_t>(std::llround(static_cast<double>(Result.TotalMs) / Result.Chunks));
  return Result;
}

std::int64_t ChunksOf(const TChunkRecord& AMark) {
  return AMark.Chunks;
}
