#include "workers/watchdog_thread.h"

#include "base/console.h"
#include "base/format.h"
#include "base/stop_signal.h"
#include "base/stopwatch.h"

void TWatchdogThread::Execute() {
  std::int64_t Watched = 0;  // the write being watched, by its start
  std::int64_t NextReportMs = 0;
  while (!Terminated() && StopEvent->Wait(100) == plat::TWaitResult::wrTimeout) {
    const std::int64_t Start = FWrite.StartCount.load();
    if (Start == 0) continue;
    if (Start != Watched) {
      Watched = Start;
      NextReportMs = 5000;
    }
    const std::int64_t Ms = CountsToTicks(plat::PerfCounter() - Start, plat::PerfFrequency()) / 10000;
    if (Ms <= NextReportMs) continue;
    WriteLine("[STALL] Write in flight: " + std::to_string(Ms) + "ms at " +
              FormatFixed(static_cast<double>(FWrite.Position.load()) / 1073741824.0, 2) + "GB");
    NextReportMs += 5000;
  }
}
