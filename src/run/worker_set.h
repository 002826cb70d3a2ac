// The workers beside the write loop: started together, stopped together.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "workers/health_thread.h"
#include "workers/smart_poll_thread.h"
#include "workers/stall_monitor_thread.h"
#include "workers/status_line_thread.h"
#include "workers/trim_thread.h"
#include "workers/watchdog_thread.h"

class TRunRecord;

// The adaptive workers are numbered from here, apart from the profile's.
inline constexpr std::int32_t kFirstAdaptiveId = 200;

// What every TRIM worker of a run shares.
struct TTrimSetup {
  const plat::TFolder* Folder;
  std::int64_t FileSize;
  bool Fragmented;
  plat::TEvent* StopEvent;
  // While set, the workers start no cycle (an idle pause); none: never.
  const std::atomic<bool>* Pause = nullptr;
};

class TOpLatencies;

struct TWorkerSetup {
  TTrimSetup Trim;
  std::int32_t TrimWorkerCount;
  std::int32_t TrimPauseMs;
  std::string ProbeFile;
  bool SmartPoll;
  // With -health and a drive to read: the reader and the record; else none.
  plat::THealthSource* HealthSource;
  THealthRecord* HealthRecord;
  bool Watchdog;
  bool StatusLine;
  std::int64_t TotalSize;               // for the status line
  TOpLatencies* OpLatencies = nullptr;  // where the probes are timed; none: not kept
};

struct TRunWorkers {
  // First, so that it outlives the watchdog that reads it.
  TWaitInFlight Join;
  std::vector<TThreadPtr<TTrimThread>> TrimThreads;
  std::vector<TThreadPtr<TTrimThread>> AdaptiveThreads;
  TThreadPtr<TStallMonitorThread> StallMonitor;
  TThreadPtr<TSmartPollThread> SmartPoller;
  TThreadPtr<THealthThread> HealthPoller;
  TThreadPtr<TStatusLineThread> StatusLine;
  TThreadPtr<TWatchdogThread> Watchdog;
  // How many adaptive numbers this run has used, for the cleanup.
  int AdaptiveIdsUsed = 0;
};

TThreadPtr<TTrimThread> StartTrimThread(const TTrimSetup& ASetup, std::int32_t AThreadId,
                                        std::int32_t APauseMs);
// The profile's TRIM workers, then the stall monitor, the pollers, the status
// line (over AProgress) and the watchdog (over AWrite and the joins) when
// asked for.
void StartWorkers(TRunWorkers& AWorkers, const TWorkerSetup& ASetup, TRunRecord& ARecord,
                  const TWaitInFlight& AWrite, const TStatusFeed& AProgress);
// Sets StopEvent, terminates every worker, then joins and releases each in
// order: the status line first, so the terminal is clear before the joins
// that may wait; the watchdog last, so that it reports a join that hangs.
void StopWorkers(TRunWorkers& AWorkers);
// Deletes the run's own files that are left in the folder; nothing else that
// stands in it.
void RemoveTestFiles(const plat::TFolder& AFolder, const TRunWorkers& AWorkers,
                     std::int32_t ATrimWorkerCount);
void PrintNvmeHints();
