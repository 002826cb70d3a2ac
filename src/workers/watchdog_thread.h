// The write watchdog: reports a chunk write that has been running for more
// than 5 s, every 5 s, while it still runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "workers/thread_base.h"

// The write in flight, as the write loop publishes it.
struct TWriteInFlight {
  std::atomic<std::int64_t> StartCount{0};  // high-resolution counter at its start; 0: none
  std::atomic<std::int64_t> Position{0};    // bytes written before it
};

class TWatchdogThread : public TThread {
 public:
  explicit TWatchdogThread(const TWriteInFlight& AWrite) : FWrite(AWrite) {}

 protected:
  void Execute() override;

 private:
  const TWriteInFlight& FWrite;
};
