// The SMART poller: a placeholder that holds a temperature and a media-error
// count of 0 and waits for the stop.
#pragma once

#include <cstdint>

#include "workers/thread_base.h"

class TSmartPollThread : public TThread {
 public:
  explicit TSmartPollThread(plat::TEvent& AStopEvent) : FStopEvent(AStopEvent) {}
  std::int32_t GetLastTemp() const { return FLastTemp; }
  std::int32_t GetErrors() const { return FErrors; }

 protected:
  void Execute() override;

 private:
  plat::TEvent& FStopEvent;
  std::int32_t FLastTemp = 0;
  std::int32_t FErrors = 0;
};
