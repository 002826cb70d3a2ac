// Every operation's latencies, kept for the whole run and for its current
// pass (1.8 MB: keep it on the heap). The threads that time an operation (the loop, the TRIM workers, the
// stall monitor, the read-back) record here at once; the run reads it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "base/op_histogram.h"
#include "base/op_kinds.h"

class TOpLatencies {
 public:
  using THistograms = std::array<TOpHistogram, kOpKindCount>;

  void Record(TOpKind AKind, std::int64_t ANs) {
    const int Op = static_cast<int>(AKind);
    FRun[Op].Record(ANs);
    FPasses[FCurrent.load(std::memory_order_acquire)][Op].Record(ANs);
  }
  const TOpHistogram& OfRun(TOpKind AKind) const { return FRun[static_cast<int>(AKind)]; }
  const THistograms& Run() const { return FRun; }

  // Ends the current pass: the next records go to an empty set, and the
  // finished pass's set is returned, to be read before the next EndPass.
  // An operation that ends just as the pass does may land in either pass;
  // the run's figures count it once whatever happens.
  const THistograms& EndPass() {
    const int Finished = FCurrent.load(std::memory_order_relaxed);
    for (TOpHistogram& Histogram : FPasses[1 - Finished]) Histogram.Clear();
    FCurrent.store(1 - Finished, std::memory_order_release);
    return FPasses[Finished];
  }
  // The current pass's figures so far.
  const THistograms& CurrentPass() const { return FPasses[FCurrent.load(std::memory_order_acquire)]; }

 private:
  THistograms FRun;
  THistograms FPasses[2];
  std::atomic<int> FCurrent{0};
};

// Times one operation from its construction to Stop (or its end) and
// records it as AKind into ALatencies (none: only measured).
class TOpTimer {
 public:
  TOpTimer(TOpLatencies* ALatencies, TOpKind AKind)
      : FLatencies(ALatencies), FKind(AKind), FTiming(nullptr) {}
  TOpTimer(const TOpTimer&) = delete;
  TOpTimer& operator=(const TOpTimer&) = delete;
  ~TOpTimer() { Stop(); }
  std::int64_t Stop() {
    const bool First = !FStopped;
    FStopped = true;
    const std::int64_t Ns = FTiming.Stop();
    if (First && FLatencies) FLatencies->Record(FKind, Ns);
    return Ns;
  }
  // Ends the timing unrecorded: an operation that failed is not one of the
  // latencies the run reports.
  void Discard() { FStopped = true; }

 private:
  TOpLatencies* FLatencies;
  TOpKind FKind;
  TOpTiming FTiming;
  bool FStopped = false;
};
