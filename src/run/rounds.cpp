#include "run/rounds.h"

#include "base/units.h"

bool TRoundCounter::Add(std::int64_t ABytes, double ASeconds, std::int64_t ARunBytes) {
  FBytes += ABytes;
  FSeconds += ASeconds;
  if (FSeconds < FRoundSeconds) return false;
  const double MBps = FSeconds > 0 ? static_cast<double>(FBytes) / kBytesPerMB / FSeconds : 0;
  FLast = {FLast.Number + 1, FBytes, FSeconds, MBps, ARunBytes};
  FBytes = 0;
  FSeconds = 0;
  return true;
}

bool TakeRound(const TRoundResult& ARound, std::vector<TRoundResult>& ARounds, bool AUntilSteady) {
  ARounds.push_back(ARound);
  // No verdict is taken on the rounds yet: an -untilsteady run ends at its
  // cap (-passes, -duration) or at a Ctrl+C.
  (void)AUntilSteady;
  return false;
}
