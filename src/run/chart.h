// The end-of-run chart (-plotpath): latency per chunk, running throughput,
// flushes and the workers' events against the amount written, as one SVG.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TChunkRecord {
  double GBWritten;             // after this chunk, GiB
  std::int32_t LatencyMs;       // the chunk's write call
  std::int32_t ThroughputMBps;  // running throughput after it
  bool Flushed;                 // a flush followed this chunk
};
enum class TChartEventKind { ceSpawn, ceDespawn, ceProbeStall };
struct TChartEvent {
  TChartEventKind Kind;
  double GBWritten;    // where the run stood
  std::int32_t Value;  // spawn: the worker's number; probe stall: its ms; despawn: unused
};
struct TChartData {
  std::string Mode;        // the profile line, e.g. "Torture: Max pressure. 8x TRIM @ 32MB/1ms. Prealloc."
  std::string TestPath;    // as typed
  std::int64_t TotalSize;  // bytes, the target
  bool Interrupted;        // stopped by Ctrl+C
  std::string Failure;     // the error line when the run failed, else empty
  std::vector<TChunkRecord> Chunks;
  std::vector<TChartEvent> Events;
};
// A self-contained SVG document (UTF-8, no external references).
std::string RenderChartSvg(const TChartData& AData);
