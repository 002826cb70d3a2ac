// The end-of-run chart (-plotpath): latency per chunk, running throughput,
// flushes and the workers' events against the amount written, as one SVG.
// Past kChartMarks chunks each mark stands for several: their mean, with a
// band from the fastest to the slowest.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/latency_histogram.h"
#include "report/run_record.h"
#include "workers/health_record.h"

// A repeated run's marks: where each pass after the first began, the write
// cliffs and recoveries, and where steady state was reached. None in a plain
// run, whose chart stays as it was.
struct TRunMarks {
  struct TCliff {
    bool Recovery;
    double GBWritten;  // where the new level began
    std::int32_t FromMBps;
    std::int32_t ToMBps;
  };
  struct TPassStart {
    double GBWritten;
    std::int64_t Pass;
  };
  // Where pass 2, 3, ... began; of passes the summary merged, the first.
  std::vector<TPassStart> PassStarts;
  std::int64_t Passes = 1;  // the passes that began
  std::vector<TCliff> Cliffs;
  // The idle pauses and the deletions (recreate) between passes, where they
  // were; of passes the summary merged, theirs together (Count above 1).
  struct TPause {
    bool Deletion;
    double GBWritten;
    double Seconds;  // in all
    std::int64_t Count;
    std::int64_t Pass;      // the pass that followed it; merged, the first
    std::int64_t LastPass;  // merged, the last; else Pass
  };
  std::vector<TPause> Pauses;
  double SteadyGB = -1;  // below zero: not reached
  int SteadyRound = 0;
};

struct TChartData {
  std::string Mode;        // the profile line, e.g. "Torture: Max pressure. 8x TRIM @ 32MB/1ms. Prealloc."
  std::string TestPath;    // as typed
  std::int64_t TotalSize;  // bytes, the target
  bool Interrupted;        // stopped by Ctrl+C
  std::string Failure;     // the error line when the run failed, else empty
  std::vector<TChunkRecord> Chunks;  // the marks, in the order written
  std::vector<TChartEvent> Events;
  // With -health: the drive's temperature and the changes it reported.
  std::vector<THealthPoint> Temperatures = {};
  std::vector<THealthEvent> HealthEvents = {};
  // Every chunk's latency, for the median; none given: the marks' own.
  TLatencyHistogram Latencies = {};
  TRunMarks Marks = {};
};
// A self-contained SVG document (UTF-8, no external references).
std::string RenderChartSvg(const TChartData& AData);
