#include "workers/stall_monitor_thread.h"

#include "base/console.h"
#include "base/op_latencies.h"
#include "base/stall_thresholds.h"
#include "base/stopwatch.h"
#include "platform/files.h"

TStallMonitorThread::TStallMonitorThread(std::string AProbeFile, plat::TEvent& AStopEvent, TProbe AProbe,
                                         void (*AOnStall)(void*, std::int64_t), void* AContext,
                                         TOpLatencies* AOpLatencies)
    : FProbeFile(std::move(AProbeFile)),
      FStopEvent(AStopEvent),
      FProbe(AProbe ? AProbe : &plat::FileExists),
      FOnStall(AOnStall),
      FContext(AContext),
      FOpLatencies(AOpLatencies) {}

void TStallMonitorThread::Execute() {
  while (!Terminated() && WaitStopOrTerminated(FStopEvent, 1000) == plat::TWaitResult::wrTimeout) {
    TStopwatch Watch;
    TOpTimer Timer(FOpLatencies, TOpKind::okProbe);
    Watch.Start();
    try {
      FProbe(FProbeFile);
    } catch (...) {
      // A failed query is timed like any other.
    }
    Watch.Stop();
    Timer.Stop();
    const std::int64_t Ms = Watch.ElapsedMilliseconds();
    // A line that cannot be written ends the monitor; the run goes on.
    if (Ms > kProbeStallThresholdMs) {
      WriteLine("[STALL] I/O probe: " + std::to_string(Ms) + "ms");
      if (FOnStall) FOnStall(FContext, Ms);
    }
  }
}
