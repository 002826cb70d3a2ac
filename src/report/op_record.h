// What the run makes of every operation's latencies beyond the histograms:
// the closing lines, and each pass's tails in the pass's record.
#pragma once

#include <string>
#include <vector>

#include "base/loop_events.h"
#include "base/op_latencies.h"
#include "report/summary_series.h"

// One "Latency <op>: ..." line for each operation that ran, in the
// operations' order. ABuffered: the big file's writes went to the system's
// write cache, and the write line says so as the [CLIFF] lines do.
std::vector<std::string> OpLatencyLines(const TOpLatencies::THistograms& AHistograms, bool ABuffered);

// The tails a pass's record keeps: p99.99 and max of write and trim_truncate.
TPassOpTails PassOpTails(const TOpLatencies::THistograms& AHistograms);

// At each pass's end: the pass's histograms end (the next pass's start empty)
// and their tails go into the pass's record.
class TPassOpLatencies final : public TLoopListener {
 public:
  TPassOpLatencies(TOpLatencies& ALatencies, TPassRecord& APasses)
      : FLatencies(ALatencies), FPasses(APasses) {}
  void PassFinishes(const TPassEnds& APass) override {
    FPasses.NoteOps(APass.Pass, PassOpTails(FLatencies.EndPass()));
  }

 private:
  TOpLatencies& FLatencies;
  TPassRecord& FPasses;
};
