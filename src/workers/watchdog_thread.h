// The watchdog: reports a chunk write that has been running for more than
// 5 s, and at the end a TRIM worker whose join has waited more than 5 s, every
// 5 s while it lasts. It is stopped last, so it sees the whole shutdown.
#pragma once

#include <atomic>
#include <cstdint>

#include "workers/thread_base.h"

// Something the main thread is waiting for, as it publishes it.
struct TWaitInFlight {
  std::atomic<std::int64_t> StartCount{0};  // high-resolution counter at its start; 0: none
  std::atomic<std::int64_t> Subject{0};     // write: bytes written before it; join: the worker's number
};

class TWatchdogThread : public TThread {
 public:
  TWatchdogThread(const TWaitInFlight& AWrite, const TWaitInFlight& AJoin) : FWrite(AWrite), FJoin(AJoin) {}

 protected:
  void Execute() override;

 private:
  const TWaitInFlight& FWrite;
  const TWaitInFlight& FJoin;
};
