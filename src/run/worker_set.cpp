#include "run/worker_set.h"

#include "base/console.h"
#include "base/paths.h"
#include "run/settings.h"
#include "base/stop_signal.h"
#include "platform/files.h"
#include "run/run_record.h"

namespace {
void RecordProbeStall(void* ARecord, std::int64_t AMs) {
  static_cast<TRunRecord*>(ARecord)->AddEvent(TChartEventKind::ceProbeStall, static_cast<std::int32_t>(AMs));
}
}  // namespace

void StartWorkers(TRunWorkers& AWorkers, const TTestProfile& AProfile, const std::string& AProbeFile,
                  TRunRecord& ARecord, const TWriteInFlight& AWrite) {
  for (std::int32_t I = 0; I < AProfile.TrimWorkerCount; ++I)
    AWorkers.TrimThreads.push_back(
        StartThread<TTrimThread>(TestPath, AProfile.TrimFileSize, AProfile.TrimPauseMs, I, FragmentedTrim));
  AWorkers.StallMonitor = StartThread<TStallMonitorThread>(AProbeFile, nullptr, &RecordProbeStall, &ARecord);
  if (SmartPoll) AWorkers.SmartPoller = StartThread<TSmartPollThread>();
  if (Watchdog) AWorkers.Watchdog = StartThread<TWatchdogThread>(AWrite);
}

void StopWorkers(TRunWorkers& AWorkers) {
  SignalStopEvent();
  // Every worker is signalled before the first join, so they wind down together.
  for (auto& Worker : AWorkers.TrimThreads) Worker->Terminate();
  for (auto& Worker : AWorkers.AdaptiveThreads) Worker->Terminate();
  if (AWorkers.StallMonitor) AWorkers.StallMonitor->Terminate();
  if (AWorkers.SmartPoller) AWorkers.SmartPoller->Terminate();
  if (AWorkers.Watchdog) AWorkers.Watchdog->Terminate();
  for (auto& Worker : AWorkers.TrimThreads) {
    Worker->WaitFor();
    Worker.reset();
  }
  for (auto& Worker : AWorkers.AdaptiveThreads) {
    Worker->WaitFor();
    Worker.reset();
  }
  if (AWorkers.StallMonitor) {
    AWorkers.StallMonitor->WaitFor();
    AWorkers.StallMonitor.reset();
  }
  if (AWorkers.SmartPoller) {
    AWorkers.SmartPoller->WaitFor();
    AWorkers.SmartPoller.reset();
  }
  if (AWorkers.Watchdog) {
    AWorkers.Watchdog->WaitFor();
    AWorkers.Watchdog.reset();
  }
}

void RemoveTestFiles(const TRunWorkers& AWorkers, const TTestProfile& AProfile) {
  try {
    plat::DeleteFile(CombinePath(TestPath, "bigfile.bin"));
    for (std::int32_t I = 0; I < AProfile.TrimWorkerCount; ++I)
      plat::DeleteFile(TTrimThread::FileName(TestPath, I));
    for (int I = 0; I < AWorkers.AdaptiveIdsUsed; ++I)
      plat::DeleteFile(TTrimThread::FileName(TestPath, 200 + I));
    // Fails, as it should, while anything else stands in the folder.
    plat::RemoveFolder(TestPath);
  } catch (...) {
    // Nothing of the cleanup fails the run.
  }
}

void PrintNvmeHints() {
  WriteLine(
      "NVMeLogs: Use PowerShell Get-StorageDiagnosticInfo. IOCTL_NVME_ADMIN_COMMAND requires C++ or driver.");
  WriteLine("Run: Get-PhysicalDisk | Get-StorageDiagnosticInfo -IncludeLog ErrorLog");
}
