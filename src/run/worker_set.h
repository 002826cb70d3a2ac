// The workers beside the write loop: started together, stopped together.
#pragma once

#include <string>
#include <vector>

#include "run/profile.h"
#include "workers/smart_poll_thread.h"
#include "workers/stall_monitor_thread.h"
#include "workers/trim_thread.h"
#include "workers/watchdog_thread.h"

class TRunRecord;

struct TRunWorkers {
  std::vector<TThreadPtr<TTrimThread>> TrimThreads;
  std::vector<TThreadPtr<TTrimThread>> AdaptiveThreads;
  TThreadPtr<TStallMonitorThread> StallMonitor;
  TThreadPtr<TSmartPollThread> SmartPoller;
  TThreadPtr<TWatchdogThread> Watchdog;
  // How many adaptive numbers (200 upward) this run has used, for the cleanup.
  int AdaptiveIdsUsed = 0;
};

// The profile's TRIM workers, then the stall monitor, the poller (with
// SmartPoll) and the watchdog (with Watchdog, over AWrite).
void StartWorkers(TRunWorkers& AWorkers, const TTestProfile& AProfile, const std::string& AProbeFile,
                  TRunRecord& ARecord, const TWriteInFlight& AWrite);
// Sets StopEvent, terminates every worker, then joins and releases each in order.
void StopWorkers(TRunWorkers& AWorkers);
// Deletes the run's own files that are left in the folder, then the folder if
// it is empty; nothing else that stands in it.
void RemoveTestFiles(const TRunWorkers& AWorkers, const TTestProfile& AProfile);
void PrintNvmeHints();
