// The status line: where the run stands, rewritten in place on the terminal
// about four times a second while the write loop or the read-back runs, and
// erased when it ends. Only started when standard error is a terminal.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "workers/status_feed.h"
#include "workers/thread_base.h"

// Where the run stands, as the line shows it.
struct TStatusState {
  std::int64_t Written;      // bytes
  std::int64_t Total;        // bytes
  double ElapsedSeconds;     // since the loop began
  double CurrentMBps;        // over the last seconds; negative: not known yet
  std::int32_t TrimWorkers;  // the profile's
  std::int32_t AdaptiveWorkers;
  std::int32_t LongestChunkMs;  // -1: no chunk yet
  bool Stopping;                // a stop was requested
  bool ReadingBack = false;     // the read-back's figures: Written is what it read
  // A repeated run's: the pass (0: a plain run), its bytes, the passes asked
  // for (0: no count) and the run's time limit (0: none). Written and the
  // rates are the run's; the share and the GB field are the pass's.
  std::int32_t Pass = 0;
  std::int64_t PassWritten = 0;
  std::int64_t Passes = 0;
  double DurationSeconds = 0;
};

// The line for AState, at most AColumns - 1 characters (a terminal of 0
// columns counts as 80): the fields that do not fit are left out, the least
// important first, and a line is never wrapped.
std::string StatusLineText(const TStatusState& AState, int AColumns, const std::string& ASeparator);

// The rate over the last samples that span about AWindowSeconds.
class TRateWindow {
 public:
  explicit TRateWindow(double AWindowSeconds) : FWindow(AWindowSeconds) {}
  void Add(double ASeconds, std::int64_t ABytes);
  // MB/s from the oldest sample kept to the newest; negative before two samples.
  double MBps() const;

 private:
  struct TSample {
    double Seconds;
    std::int64_t Bytes;
  };
  double FWindow;
  std::deque<TSample> FSamples;
};

// Shows the write loop's line while it runs, or the read-back's.
class TStatusLineThread : public TThread {
 public:
  TStatusLineThread(const TStatusFeed& AProgress, std::int64_t ATotalSize, std::int32_t ATrimWorkers)
      : FProgress(AProgress), FTotalSize(ATotalSize), FTrimWorkers(ATrimWorkers) {}

 protected:
  void Execute() override;

 private:
  // The phase that runs, at its start count; none: Start is 0.
  struct TPhase {
    std::int64_t Start = 0;
    bool ReadingBack = false;
  };
  TPhase Running() const;
  std::int64_t Done(const TPhase& APhase) const;
  TStatusState State(const TPhase& APhase, double ASeconds, std::int64_t ADone, double ACurrentMBps) const;

  const TStatusFeed& FProgress;
  std::int64_t FTotalSize;
  std::int32_t FTrimWorkers;
};
