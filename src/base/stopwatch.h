// A stopwatch over the high-resolution counter, in 100 ns ticks.
#pragma once

#include <cstdint>

// Counter units to 100 ns ticks, truncated, without overflow for any span.
std::int64_t CountsToTicks(std::int64_t ACounts, std::int64_t AFrequency);

class TStopwatch {
 public:
  // Test seam: the counter that every stopwatch reads.
  using TCounter = std::int64_t (*)();
  static void SetCounter(TCounter ACounter, std::int64_t AFrequency);

  void Reset() {
    FElapsed = 0;
    FRunning = false;
  }
  void Start();
  void Stop();
  bool Running() const { return FRunning; }
  std::int64_t ElapsedTicks() const;
  std::int64_t ElapsedMilliseconds() const { return ElapsedTicks() / 10000; }
  double ElapsedSeconds() const { return static_cast<double>(ElapsedTicks()) * 1e-7; }

 private:
  std::int64_t FElapsed = 0;  // counter units
  std::int64_t FStart = 0;
  bool FRunning = false;
};
