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

TRoundVerdict TakeRound(const TRoundResult& ARound, TRoundsTaken& ATaken, bool AUntilSteady) {
  ATaken.Rounds.Add({1, ARound.Bytes, ARound.Seconds});
  ++ATaken.Count;
  ATaken.Seconds += ARound.Seconds;
  TRoundVerdict Verdict;
  if (const auto Event = ATaken.Steady.AddRound(ARound.MBps, ATaken.Seconds, ARound.RunBytes)) {
    Verdict.Line = SteadyLine(*Event);
    if (Event->Kind == TSteadyKind::skReached) ATaken.SteadyBytes = ARound.RunBytes;
  }
  Verdict.Ends = AUntilSteady && ATaken.Steady.Steady();
  return Verdict;
}
