#include "run/rounds.h"

#include "base/console.h"
#include "base/units.h"
#include "report/metrics.h"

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

bool TRoundWatch::EndsTheRun(const TChunkDone& AChunk) {
  const double ChunkSeconds = AChunk.PassSeconds - FLastChunkEnd;
  FLastChunkEnd = AChunk.PassSeconds;
  if (!FRounds.Add(AChunk.Size, ChunkSeconds, AChunk.TotalWritten)) return false;
  const TRoundVerdict Verdict = TakeRound(FRounds.Last(), FTaken, FUntilSteady);
  FLine = Verdict.Line;
  if (FMetrics) FMetrics->SetRound(FRounds.Last().MBps * kBytesPerMB, FTaken.Steady.Steady());
  return Verdict.Ends;
}

void TRoundWatch::ChunkEnds(const TChunkDone&) {
  if (FLine.empty()) return;
  WriteLine(FLine);
  FLine.clear();
}

void TRoundWatch::LoopFinishes(const TLoopEnds&) {
  const std::string Line = SteadyClosingLine(FTaken.Steady, FUntilSteady);
  if (!Line.empty()) WriteLine(Line);
}
