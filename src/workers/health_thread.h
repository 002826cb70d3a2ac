// The health poller of -health: reads the drive's health once a second into
// the run's health record and prints the "[HEALTH]" line of each change.
// Never in the write loop's path: a slow or failing read delays no chunk.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/health.h"
#include "workers/thread_base.h"

class THealthRecord;

class THealthThread : public TThread {
 public:
  // Test seam: waits AMs or until the stop; false when the poller is to end.
  using TPause = bool (*)(void* AContext, std::uint32_t AMs);

  // AWritten: the bytes the loop has written, for the place of a change.
  THealthThread(plat::TEvent& AStopEvent, plat::THealthSource& ASource, THealthRecord& ARecord,
                const std::atomic<std::int64_t>& AWritten, std::uint32_t AIntervalMs = 1000,
                TPause APause = nullptr, void* APauseContext = nullptr);

 protected:
  void Execute() override;

 private:
  bool Pause(std::uint32_t AMs);

  plat::TEvent& FStopEvent;
  plat::THealthSource& FSource;
  THealthRecord& FRecord;
  const std::atomic<std::int64_t>& FWritten;
  std::uint32_t FIntervalMs;
  TPause FPause;
  void* FPauseContext;
};
