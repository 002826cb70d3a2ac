// The SMART poller: a placeholder that holds a temperature and a media-error
// count of 0 and waits for the stop.
#pragma once

#include <cstdint>

#include "workers/smart_readings.h"
#include "workers/thread_base.h"

class TSmartPollThread : public TThread {
 public:
  explicit TSmartPollThread(plat::TEvent& AStopEvent) : FStopEvent(AStopEvent) {}
  std::int32_t GetLastTemp() const { return FReadings.LastTemp.load(); }
  std::int32_t GetErrors() const { return FReadings.Errors.load(); }
  const TSmartReadings& Readings() const { return FReadings; }

 protected:
  void Execute() override;

 private:
  plat::TEvent& FStopEvent;
  TSmartReadings FReadings;
};
