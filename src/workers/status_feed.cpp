#include "workers/status_feed.h"

#include "base/console.h"

void EndStatusLine(TStatusFeed& AFeed) {
  AFeed.StartCount.store(0, std::memory_order_relaxed);
  HideConsoleOverlay();
}

void EndStatusLine(TReadBackFeed& AFeed) {
  AFeed.StartCount.store(0, std::memory_order_relaxed);
  HideConsoleOverlay();
}
