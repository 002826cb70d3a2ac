#include "workers/watchdog_thread.h"

#include <string>

#include "base/console.h"
#include "base/format.h"
#include "base/stopwatch.h"

namespace {
constexpr std::int64_t kReportEveryMs = 5000;

// One published wait, followed from its start: due for a line every 5 s
// once it has lasted more than 5 s.
class TWatchedWait {
 public:
  explicit TWatchedWait(const TWaitInFlight& AWait) : FWait(AWait) {}
  // The milliseconds it has lasted when a line is due, else -1.
  std::int64_t DueMs() {
    const std::int64_t Start = FWait.StartCount.load();
    if (Start == 0) return -1;
    if (Start != FWatched) {
      FWatched = Start;
      FNextReportMs = kReportEveryMs;
    }
    const std::int64_t Ms = CountsToTicks(plat::PerfCounter() - Start, plat::PerfFrequency()) / 10000;
    if (Ms <= FNextReportMs) return -1;
    FNextReportMs += kReportEveryMs;
    return Ms;
  }

 private:
  const TWaitInFlight& FWait;
  std::int64_t FWatched = 0;  // the wait being watched, by its start
  std::int64_t FNextReportMs = 0;
};
}  // namespace

void TWatchdogThread::Execute() {
  TWatchedWait Write(FWrite);
  TWatchedWait Join(FJoin);
  // Only its own Terminate ends it: the stop event comes before the joins it watches.
  while (!Terminated() && WaitTerminated(100) == plat::TWaitResult::wrTimeout) {
    if (const std::int64_t Ms = Write.DueMs(); Ms >= 0)
      WriteLine("[STALL] Write in flight: " + std::to_string(Ms) + "ms at " +
                FormatGigabytes(FWrite.Subject.load()) + "GB");
    if (const std::int64_t Ms = Join.DueMs(); Ms >= 0)
      WriteLine("[STALL] Waiting for TRIM worker " + std::to_string(FJoin.Subject.load()) + ": " +
                std::to_string(Ms) + "ms");
  }
}
