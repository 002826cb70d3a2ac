#include "workers/status_feed.h"

#include <algorithm>

#include "base/console.h"
#include "platform/system.h"

void EndStatusLine(TStatusFeed& AFeed) {
  AFeed.StartCount.store(0, std::memory_order_relaxed);
  HideConsoleOverlay();
}

void EndStatusLine(TReadBackFeed& AFeed) {
  AFeed.StartCount.store(0, std::memory_order_relaxed);
  HideConsoleOverlay();
}

void TStatusFeedUpdates::LoopStarts(const TLoopBegins&) {
  FFeed.StartCount.store(plat::PerfCounter() | 1, std::memory_order_relaxed);
  if (!FShown) return;
  FFeed.Pass.store(1, std::memory_order_relaxed);
  FFeed.PassesTarget.store(FPasses.Target, std::memory_order_relaxed);
  FFeed.DurationSeconds.store(FPasses.DurationSeconds, std::memory_order_relaxed);
}

void TStatusFeedUpdates::ChunkEnds(const TChunkDone& AChunk) {
  FLongestMs = std::max(FLongestMs, AChunk.LatencyMs);
  FFeed.Written.store(AChunk.TotalWritten, std::memory_order_relaxed);
  FFeed.PassWritten.store(AChunk.PassWritten, std::memory_order_relaxed);
  FFeed.LongestChunkMs.store(FLongestMs, std::memory_order_relaxed);
  FFeed.AdaptiveWorkers.store(FAdaptive ? FAdaptive() : 0, std::memory_order_relaxed);
}

void TStatusFeedUpdates::PassStarts(const TPassBegins& APass) {
  FFeed.Pass.store(APass.Pass, std::memory_order_relaxed);
  FFeed.PassWritten.store(0, std::memory_order_relaxed);
}
