#include "workers/health_thread.h"

#include "base/console.h"
#include "base/stopwatch.h"
#include "workers/health_record.h"

THealthThread::THealthThread(plat::TEvent& AStopEvent, plat::THealthSource& ASource, THealthRecord& ARecord,
                             const std::atomic<std::int64_t>& AWritten, std::uint32_t AIntervalMs,
                             TPause APause, void* APauseContext)
    : FStopEvent(AStopEvent),
      FSource(ASource),
      FRecord(ARecord),
      FWritten(AWritten),
      FIntervalMs(AIntervalMs),
      FPause(APause),
      FPauseContext(APauseContext) {}

bool THealthThread::Pause(std::uint32_t AMs) {
  if (FPause) return FPause(FPauseContext, AMs) && !Terminated();
  return WaitStopOrTerminated(FStopEvent, AMs) == plat::TWaitResult::wrTimeout && !Terminated();
}

void THealthThread::Execute() {
  // The opening line's reading was the first; the next one a whole interval later.
  std::uint32_t WaitMs = FIntervalMs;
  while (Pause(WaitMs)) {
    TStopwatch Watch;
    Watch.Start();
    const plat::THealthSample Sample = FSource.Read();
    Watch.Stop();
    // Reads start an interval apart; one slower than that is followed at once.
    const std::int64_t Took = Watch.ElapsedMilliseconds();
    WaitMs = Took >= FIntervalMs ? 0 : FIntervalMs - static_cast<std::uint32_t>(Took);
    // A line that cannot be written ends the poller; the run goes on.
    for (const std::string& Line : FRecord.Add(Sample, FWritten.load(std::memory_order_relaxed)))
      WriteLine(Line);
  }
}
