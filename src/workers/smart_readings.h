// What the SMART poller last read, for the telemetry rows: a record of its
// own, so that its readers need not know the poller's thread.
#pragma once

#include <atomic>
#include <cstdint>

struct TSmartReadings {
  std::atomic<std::int32_t> LastTemp{0};
  std::atomic<std::int32_t> Errors{0};
};
