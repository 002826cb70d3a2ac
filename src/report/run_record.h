// What the run keeps of its chunks and events, for the closing statistics
// and the chart: a count per latency and a chart series of bounded size, so
// that a long run ends in the memory it started with. The main thread adds
// chunks; any thread may add events.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/stall_thresholds.h"
#include "report/chunk_series.h"
#include "report/latency_histogram.h"

enum class TChartEventKind { ceSpawn, ceDespawn, ceProbeStall };
// How a run stands, as the metrics file and the JSON summary tell it;
// roDataLost: -verify's read-back found blocks that did not come back;
// roQosMissed: a -qos target was missed.
enum class TRunOutcome { roRunning, roFinished, roInterrupted, roFailed, roDataLost, roQosMissed };
// Running counts of the chunks and events so far, kept as they are added.
struct TRunTally {
  std::int64_t Chunks = 0;
  std::int64_t WriteStalls = 0;  // chunks over kStallThresholdMs
  std::int64_t Flushes = 0;
  std::int64_t ProbeStalls = 0;
  std::int64_t Spawns = 0;
  std::int64_t Removals = 0;
  std::int32_t SlowestChunkMs = 0;  // the longest write call so far
};
struct TChartEvent {
  TChartEventKind Kind;
  double GBWritten;    // where the run stood
  std::int32_t Value;  // spawn: the worker's number; probe stall: its ms; despawn: unused
};
class TRunRecord {
 public:
  void AddChunk(std::int64_t ATotalWritten, std::int32_t ALatencyMs, std::int32_t AThroughputMBps,
                bool AFlushed);
  // Where the write loop stands, for events from other threads.
  void SetPosition(std::int64_t ATotalWritten) { FPosition.store(ATotalWritten, std::memory_order_relaxed); }
  std::int64_t Position() const { return FPosition.load(std::memory_order_relaxed); }
  void AddEvent(TChartEventKind AKind, std::int32_t AValue);

  // The chart's marks: every chunk up to kChartMarks of them.
  std::vector<TChunkRecord> ChartMarks() const;
  TLatencyHistogram Latencies() const;
  std::vector<TChartEvent> Events() const;
  TRunTally Tally() const;

 private:
  mutable std::mutex FLock;
  TChunkSeries FSeries;
  TLatencyHistogram FLatencies;
  std::vector<TChartEvent> FEvents;
  TRunTally FTally;
  std::atomic<std::int64_t> FPosition{0};
};
