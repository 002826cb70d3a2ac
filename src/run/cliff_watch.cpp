#include "run/cliff_watch.h"

#include <string>

#include "base/console.h"
#include "report/metrics.h"

void TCliffWatch::ChunkEnds(const TChunkDone& AChunk) {
  const auto Event = FCliff.AddChunk(AChunk.TotalWritten, AChunk.Size, AChunk.ChunkSeconds, AChunk.Pass);
  if (!Event) return;
  WriteLine(CliffLine(*Event, FBuffered));
  FCache.Add(*Event);
  FCliffs.Add(CliffEntry(*Event));
  if (Event->Kind == TCliffKind::ckCliff) ++FFalls;
  if (FMetrics) FMetrics->SetWriteRate(FFalls, FCliff.Low());
}

void TCliffWatch::PassStarts(const TPassBegins& APass) {
  FPass = APass.Pass;
  FCache.StartPass(APass.Pass, APass.IdleSeconds, FCliff.Low());
  FCache.Settle(FCliff.OpenPass(APass.Pass));
}

// With several passes, what each wrote before its cliff.
void TCliffWatch::LoopFinishes(const TLoopEnds&) {
  if (FPass <= 1) return;
  const std::string Line = FCache.Line();
  if (!Line.empty()) WriteLine(Line);
}
