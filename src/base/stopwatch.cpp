#include "base/stopwatch.h"

#include "platform/system.h"

namespace {
TStopwatch::TCounter Counter = &plat::PerfCounter;
std::int64_t Frequency = plat::PerfFrequency();
}  // namespace

std::int64_t CountsToTicks(std::int64_t ACounts, std::int64_t AFrequency) {
  // Whole seconds and the rest apart, so counts x 10^7 never overflows.
  return ACounts / AFrequency * 10000000 + ACounts % AFrequency * 10000000 / AFrequency;
}

void TStopwatch::SetCounter(TCounter ACounter, std::int64_t AFrequency) {
  Counter = ACounter ? ACounter : &plat::PerfCounter;
  Frequency = ACounter ? AFrequency : plat::PerfFrequency();
}

void TStopwatch::Start() {
  if (FRunning) return;
  FStart = Counter();
  FRunning = true;
}

void TStopwatch::Stop() {
  if (!FRunning) return;
  FElapsed += Counter() - FStart;
  FRunning = false;
}

std::int64_t TStopwatch::ElapsedTicks() const {
  std::int64_t Counts = FElapsed;
  if (FRunning) Counts += Counter() - FStart;
  return CountsToTicks(Counts, Frequency);
}
