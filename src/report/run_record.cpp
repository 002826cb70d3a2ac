#include "report/run_record.h"

#include "base/units.h"

void TRunRecord::AddChunk(std::int64_t ATotalWritten, std::int32_t ALatencyMs, std::int32_t AThroughputMBps,
                          bool AFlushed) {
  std::lock_guard<std::mutex> Guard(FLock);
  TChunkRecord Chunk{static_cast<double>(ATotalWritten) / kBytesPerGB, ALatencyMs, AThroughputMBps, AFlushed};
  // The bytes since the chunk before, for its own rate.
  Chunk.Bytes = ATotalWritten - Position();
  FSeries.Add(Chunk);
  FLatencies.Add(ALatencyMs);
  ++FTally.Chunks;
  if (ALatencyMs > kStallThresholdMs) ++FTally.WriteStalls;
  if (AFlushed) ++FTally.Flushes;
  if (ALatencyMs > FTally.SlowestChunkMs) FTally.SlowestChunkMs = ALatencyMs;
  SetPosition(ATotalWritten);
}

void TRunRecord::AddEvent(TChartEventKind AKind, std::int32_t AValue) {
  std::lock_guard<std::mutex> Guard(FLock);
  FEvents.push_back({AKind, static_cast<double>(Position()) / kBytesPerGB, AValue});
  switch (AKind) {
    case TChartEventKind::ceSpawn:
      ++FTally.Spawns;
      break;
    case TChartEventKind::ceDespawn:
      ++FTally.Removals;
      break;
    case TChartEventKind::ceProbeStall:
      ++FTally.ProbeStalls;
      break;
  }
}

std::vector<TChunkRecord> TRunRecord::ChartMarks() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FSeries.Marks();
}

TLatencyHistogram TRunRecord::Latencies() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FLatencies;
}

std::vector<TChartEvent> TRunRecord::Events() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FEvents;
}

TRunTally TRunRecord::Tally() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FTally;
}
