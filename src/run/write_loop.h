// The timed write of the big file, chunk by chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "base/loop_events.h"
#include "platform/files.h"
#include "platform/system.h"
#include "report/summary_series.h"
#include "report/write_cliff.h"
#include "run/modes.h"
#include "run/profile.h"
#include "run/rounds.h"

class TAdaptiveControl;
class TOpLatencies;
class TMetricsWriter;
class THealthRecord;
class TRunRecord;
struct TWriteLedger;
struct TWaitInFlight;
struct TStatusFeed;
struct TQueuedWrites;

// Where the loop stands, kept after every chunk and at its end, so that a
// run that fails in the loop still tells what it wrote and over what time.
struct TLoopTotals {
  std::int64_t BytesWritten = 0;  // over all passes
  double Seconds = 0;             // the writing time to the last chunk, or to the loop's end
  unsigned StopsSeen = 0;         // the stops asked for (StopRequests) when the loop ended
  // The big file's bytes from its start that hold the run's data: the
  // furthest pass's on an overwrite, the last pass's on a file made anew.
  std::int64_t FileBytes = 0;
  bool FileGone = false;  // a stop during a deletion for the next pass: no big file
  bool Done = false;      // the loop did all it was asked: no stop, no failure
  // In a repeated run: every pass that began, and the write cliffs and
  // recoveries (a few a pass), in order, in bounded memory.
  TPassRecord Passes{kSummaryEntries};
  std::int64_t PassCount = 0;
  TRoundsTaken Rounds;
  TCliffSeries Cliffs{kSummaryEntries};
  std::int64_t Falls = 0;  // the cliffs among them
};

// The passes of a run. A plain run is one pass that tells nothing of it.
struct TPassPlan {
  bool Shown = false;          // a repeated run: the pass lines, gauges and summary
  std::int64_t Passes = 1;     // at most; 0: no count (a time, or until steady)
  double DurationSeconds = 0;  // 0: no time limit
  TPassMode Mode = pmOverwrite;
  double IdleSeconds = 0;  // between passes
  double RoundSeconds = 60;
  bool UntilSteady = false;
  // The last pass the run may reach, whatever else it asks (-verify's
  // stamps tell no more apart); 0: none.
  std::int64_t PassLimit = 0;
};

// The big file as the passes after the first meet it.
class TPassFile {
 public:
  // Back at its start, for an overwrite; returns its handle.
  virtual plat::TFileHandle Rewind() = 0;
  // Closes and deletes it; returns the deletion's milliseconds.
  virtual std::int64_t Delete() = 0;
  // Creates it anew, pre-allocated as in the first pass; returns its handle.
  virtual plat::TFileHandle Create() = 0;

 protected:
  ~TPassFile() = default;
};

struct TLoopContext {
  const TTestProfile& Profile;
  std::int64_t TotalSize;
  TFlushMode FlushMode;
  bool MaxEntropy;        // new random data for every chunk after the first
  bool LatencyStats;      // the summary after the closing line
  unsigned char* Buffer;  // ChunkSize bytes, the first chunk's data
  // With MaxEntropy, ChunkSize bytes more: the next chunk's data is made
  // there while the current chunk is written from the other. Else none.
  unsigned char* Spare;
  plat::TFileHandle BigFile;
  TAdaptiveControl* Adaptive;   // none without AdaptiveTrim
  TMetricsWriter* Metrics;      // none without a metrics file
  const THealthRecord* Health;  // with -health and a drive to read; else none
  TRunRecord& Record;
  TWaitInFlight& InFlight;  // published for the watchdog
  TStatusFeed& Progress;    // published for the status line
  TLoopTotals& Written;     // what the loop wrote, and over what time
  TWriteLedger* Verify;     // with -verify: the stamps and the flushes; else none
  // A repeated run's: its plan, the file for the passes after the first, the
  // stop event that ends an idle pause, and the TRIM workers' pause. None
  // for a plain run.
  const TPassPlan* Plan = nullptr;
  TPassFile* File = nullptr;
  plat::TEvent* StopEvent = nullptr;
  std::atomic<bool>* TrimPause = nullptr;
  bool Direct = false;  // unbuffered: a cliff is the drive's, not the system's write cache
  // Told what happens, in this order; a chunk's end after the loop's own lines of it.
  std::span<TLoopListener* const> Listeners = {};
  // With -qd: each chunk written as writes at a queue depth; none: one write call.
  const TQueuedWrites* Queued = nullptr;
  TOpLatencies* OpLatencies = nullptr;
  // Test seam: the idle pause's wait of up to AMs; none: on StopEvent, or a sleep without one.
  void (*IdleWait)(std::uint32_t AMs) = nullptr;
};

// Writes TotalSize in each pass of the plan (a plain run: one) until its
// count, its time or a stop ends it, then prints the closing average (and with LatencyStats the summary, with
// Health the drive's summary); Written tells what it wrote. A failed write or flush raises "EOSError" at
// once.
void RunWriteLoop(const TLoopContext& AContext);
