/*
 * Starts the threads that run beside the write loop, ends them again and deletes the run's own
 * files. The caller's TRunWorkers carries the state between these steps: StartWorkers fills it,
 * StopWorkers empties it, and RemoveTestFiles reads from it how many adaptive numbers were used.
 * The watchdog reads the Join entry inside it, so the struct must stay in place while the threads
 * run.
 */
#include "run/worker_set.h"

#include "base/console.h"
#include "base/stop_signal.h"
#include "platform/files.h"
#include "report/run_record.h"
#include "run/preparation.h"

namespace {
// Called back by the stall monitor with the untyped pointer that StartWorkers gave it, which must
// therefore be the TRunRecord.
void RecordProbeStall(void* ARecord, std::int64_t AMs) {
  static_cast<TRunRecord*>(ARecord)->AddEvent(TChartEventKind::ceProbeStall, static_cast<std::int32_t>(AMs));
}
}  // namespace

TThreadPtr<TTrimThread> StartTrimThread(const TTrimSetup& ASetup, std::int32_t AThreadId,
                                        std::int32_t APauseMs) {
  return StartThread<TTrimThread>(*ASetup.Folder, ASetup.FileSize, APauseMs, AThreadId, ASetup.Fragmented,
                                  *ASetup.StopEvent, ASetup.Pause);
}

void StartWorkers(TRunWorkers& AWorkers, const TWorkerSetup& ASetup, TRunRecord& ARecord,
                  const TWaitInFlight& AWrite, const TStatusFeed& AProgress) {
  for (std::int32_t I = 0; I < ASetup.TrimWorkerCount; ++I)
    AWorkers.TrimThreads.push_back(StartTrimThread(ASetup.Trim, I, ASetup.TrimPauseMs));
  plat::TEvent& Stop = *ASetup.Trim.StopEvent;
  AWorkers.StallMonitor = StartThread<TStallMonitorThread>(ASetup.ProbeFile, Stop, nullptr, &RecordProbeStall,
                                                           &ARecord, ASetup.OpLatencies);
  if (ASetup.SmartPoll) AWorkers.SmartPoller = StartThread<TSmartPollThread>(Stop);
  // A source needs a record beside it: both pointers are dereferenced here, and only the source is
  // tested.
  if (ASetup.HealthSource)
    AWorkers.HealthPoller =
        StartThread<THealthThread>(Stop, *ASetup.HealthSource, *ASetup.HealthRecord, AProgress.Written);
  if (ASetup.StatusLine)
    AWorkers.StatusLine = StartThread<TStatusLineThread>(AProgress, ASetup.TotalSize, ASetup.TrimWorkerCount);
  if (ASetup.Watchdog) AWorkers.Watchdog = StartThread<TWatchdogThread>(AWrite, AWorkers.Join);
}

void StopWorkers(TRunWorkers& AWorkers) {
  SignalStopEvent();
  std::vector<TThreadPtr<TTrimThread>>* const Lists[] = {&AWorkers.TrimThreads, &AWorkers.AdaptiveThreads};
  // Every worker is signalled before the first join, so they wind down together.
  for (auto* List : Lists)
    for (auto& Worker : *List) Worker->Terminate();
  if (AWorkers.StallMonitor) AWorkers.StallMonitor->Terminate();
  if (AWorkers.SmartPoller) AWorkers.SmartPoller->Terminate();
  if (AWorkers.HealthPoller) AWorkers.HealthPoller->Terminate();
  if (AWorkers.StatusLine) AWorkers.StatusLine->Terminate();
  // The monitor and the pollers have their signal by now, so they can wind down while this join
  // and the TRIM joins wait.
  AWorkers.StatusLine.reset();
  // Releasing joins; each join is published for the watchdog.
  for (auto* List : Lists) {
    for (auto& Worker : *List) {
      AWorkers.Join.Subject = Worker->ThreadId();
      // Zero means that no join is under way, so the lowest bit is set to keep a real count from
      // being zero: 1000 is stored as 1001. Subject is set first, so that a nonzero count already
      // has its thread's number.
      AWorkers.Join.StartCount = plat::PerfCounter() | 1;
      Worker.reset();
      AWorkers.Join.StartCount = 0;
    }
    List->clear();
  }
  AWorkers.StallMonitor.reset();
  AWorkers.SmartPoller.reset();
  AWorkers.HealthPoller.reset();
  AWorkers.Watchdog.reset();
}

void RemoveTestFiles(const plat::TFolder& AFolder, const TRunWorkers& AWorkers,
                     std::int32_t ATrimWorkerCount) {
  try {
    AFolder.Delete(kBigFileName);
    AFolder.Delete(kJournalFileName);
    for (std::int32_t I = 0; I < ATrimWorkerCount; ++I) AFolder.Delete(TTrimThread::FileName(I));
    // The count is kept apart from AdaptiveThreads because StopWorkers clears that list. With 3
    // numbers used, the files of 200, 201 and 202 go.
    for (int I = 0; I < AWorkers.AdaptiveIdsUsed; ++I)
      AFolder.Delete(TTrimThread::FileName(kFirstAdaptiveId + I));
  } catch (...) {
    // Nothing of the cleanup fails the run.
  }
}

void PrintNvmeHints() {
  WriteLine(
      "NVMeLogs: Use PowerShell Get-StorageDiagnosticInfo. IOCTL_NVME_ADMIN_COMMAND requires C++ or driver.");
  WriteLine("Run: Get-PhysicalDisk | Get-StorageDiagnosticInfo -IncludeLog ErrorLog");
}
