/*
 * Reacts to each chunk's write latency by starting or stopping one TRIM worker at a time, the
 * newest going first. The moment kept in FStableSince links the steps: a latency of 300 ms or more
 * clears it.
 */
#include "run/adaptive.h"

#include <algorithm>

#include "base/console.h"
#include "report/run_record.h"

void TAdaptiveControl::Step(std::int32_t ALatencyMs, double ANowSeconds) {
  auto& Threads = FWorkers.AdaptiveThreads;
  if (ALatencyMs > 2000 && Threads.size() < kMaxAdaptiveThreads) {
    const int Id = static_cast<int>(Threads.size()) + kFirstAdaptiveId;
    WriteLine("[ADAPTIVE] Latency " + std::to_string(ALatencyMs) + "ms. Spawning TRIM thread " +
              std::to_string(Id));
    // The adaptive workers pause 1 ms, whatever the profile's pause.
    Threads.push_back(StartTrimThread(FSetup, Id, 1));
    FWorkers.AdaptiveIdsUsed = std::max(FWorkers.AdaptiveIdsUsed, static_cast<int>(Threads.size()));
    if (FRecord) FRecord->AddEvent(TChartEventKind::ceSpawn, Id);
    FStableSince.reset();
  } else if (ALatencyMs >= 300) {
    // Also reached above 2000 ms when four workers already run.
    FStableSince.reset();
  } else if (!FStableSince) {
    FStableSince = ANowSeconds;
  } else if (ANowSeconds - *FStableSince > 30.0 && !Threads.empty()) {
    // A removal clears the span too, so the next one waits over 30 s again.
    WriteLine("[ADAPTIVE] Latency stable. Despawning thread");
    Threads.back()->Terminate();
    Threads.back()->WaitFor();
    Threads.pop_back();
    if (FRecord) FRecord->AddEvent(TChartEventKind::ceDespawn, 0);
    FStableSince.reset();
  }
}
