// What the write loop and the read-back publish for the status line, read by
// the line's thread: a record of its own, below its writers and its reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/loop_events.h"

// What a read-back publishes for the status line, once a chunk.
struct TReadBackFeed {
  std::atomic<std::int64_t> StartCount{0};  // high-resolution counter at its start; 0: none running
  std::atomic<std::int64_t> Read{0};        // bytes
  std::atomic<std::int64_t> Total{0};       // bytes
  std::atomic<unsigned> StopsBefore{0};     // StopRequests that it does not answer
};

// What the write loop publishes for the status line, and the read-back after it.
struct TStatusFeed {
  std::atomic<std::int64_t> StartCount{0};  // high-resolution counter at the loop's start; 0: no loop running
  std::atomic<std::int64_t> Written{0};     // bytes
  std::atomic<std::int32_t> LongestChunkMs{-1};  // -1: no chunk yet
  std::atomic<std::int32_t> AdaptiveWorkers{0};
  TReadBackFeed ReadBack;
  // A repeated run's: the pass it is in (0: a plain run, which shows none)
  // and that pass's bytes.
  std::atomic<std::int32_t> Pass{0};
  std::atomic<std::int64_t> PassWritten{0};
  std::atomic<std::int64_t> PassesTarget{0};     // 0: no count
  std::atomic<std::int64_t> DurationSeconds{0};  // 0: no time limit
};

// Ends the line of the loop or of the read-back and erases it, before the
// lines that close the phase: it never stands below them with old figures.
void EndStatusLine(TStatusFeed& AFeed);
void EndStatusLine(TReadBackFeed& AFeed);

// The loop's status line ends before the lines of the run's last chunk and
// before the loop's closing lines: first among the listeners.
class TStatusLineEnd final : public TLoopListener {
 public:
  explicit TStatusLineEnd(TStatusFeed& AFeed) : FFeed(AFeed) {}
  void ChunkEnds(const TChunkDone& AChunk) override {
    if (AChunk.Last) EndStatusLine(FFeed);
  }
  void LoopFinishes(const TLoopEnds&) override { EndStatusLine(FFeed); }

 private:
  TStatusFeed& FFeed;
};

// A repeated run's passes as the status line shows them: the count asked
// for (0: none) and the time (0: no limit).
struct TPassesShown {
  std::int64_t Target = 0;
  std::int64_t DurationSeconds = 0;
};

// What the loop publishes for the status line; after the adaptive step, so
// that the line counts the workers as they now are, and before the chunk's
// and the pass's lines, which no status line drawn later may lag.
// APasses: a repeated run's (none: a plain run, which shows no pass);
// AAdaptive: the adaptive workers running (none: no adaptive control).
class TStatusFeedUpdates final : public TLoopListener {
 public:
  TStatusFeedUpdates(TStatusFeed& AFeed, const TPassesShown* APasses, std::function<std::int32_t()> AAdaptive)
      : FFeed(AFeed),
        FPasses(APasses ? *APasses : TPassesShown{}),
        FShown(APasses != nullptr),
        FAdaptive(std::move(AAdaptive)) {}
  void LoopStarts(const TLoopBegins&) override;
  void ChunkEnds(const TChunkDone& AChunk) override;
  void PassStarts(const TPassBegins& APass) override;

 private:
  TStatusFeed& FFeed;
  TPassesShown FPasses;
  bool FShown;
  std::function<std::int32_t()> FAdaptive;
  std::int32_t FLongestMs = 0;
};
