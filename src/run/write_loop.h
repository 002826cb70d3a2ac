// The timed write of the big file, chunk by chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "base/loop_events.h"
#include "base/op_latencies.h"
#include "platform/files.h"
#include "platform/system.h"
#include "run/modes.h"

struct TStampHashes;
struct TWaitInFlight;
struct TQueuedWrites;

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

// The loop's chunk data: First holds the first chunk's; with new data for
// every chunk, Spare is the second buffer, where the next chunk is made while
// the current one is written from the other (none: every chunk is First's).
// With -verify, the data hashes that go with each buffer, made by the fill
// while its pieces are in the cache; none without.
struct TChunkData {
  unsigned char* First;
  unsigned char* Spare = nullptr;
  TStampHashes* FirstHashes = nullptr;
  TStampHashes* SpareHashes = nullptr;
};

// What each pass writes, chunk by chunk, and how.
struct TChunkWrites {
  plat::TFileHandle File;  // the big file, made for the first pass
  std::int64_t PassSize;   // each pass's bytes
  std::uint32_t ChunkSize;
  TFlushMode FlushMode;
  TChunkData Data;
  TWaitInFlight& InFlight;  // the chunk in its write, published for the watchdog
  // Where each chunk's write call and each flush are timed; none: not timed.
  TOpLatencies* OpLatencies = nullptr;
  // With -qd: each chunk written as writes at a queue depth; none: one write call.
  const TQueuedWrites* Queued = nullptr;
};

// What the loop does between passes: a repeated run's. None for a plain run.
struct TPassTurns {
  const TPassPlan& Plan;
  TPassFile& File;               // for the passes after the first
  plat::TEvent* StopEvent;       // ends an idle pause; none: a sleep
  std::atomic<bool>* TrimPause;  // set through an idle pause; none: no TRIM workers
  // Test seam: the idle pause's wait of up to AMs; none: on StopEvent, or a sleep without one.
  void (*IdleWait)(std::uint32_t AMs) = nullptr;
};

// Writes PassSize in each pass of the plan (a plain run, APasses none: one)
// until its count, its time, a stop or a listener's answer ends it, and
// tells AListeners, in their order, what happens. A failed write or flush
// raises "EOSError" at once.
void RunWriteLoop(const TChunkWrites& AChunks, const TPassTurns* APasses,
                  std::span<TLoopListener* const> AListeners);
