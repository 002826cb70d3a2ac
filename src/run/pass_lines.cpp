#include "run/pass_lines.h"

#include <cmath>
#include <string>

#include "base/console.h"
#include "base/format.h"
#include "base/run_files.h"
#include "base/units.h"

void TPassLines::PassStarts(const TPassBegins& APass) {
  FPasses.NoteIdle(APass.IdleSeconds);
  FLatencies = TLatencyHistogram();
  std::string Line = "[PASS] " + std::to_string(APass.Pass);
  if (FDurationSeconds > 0)
    Line += ", " + FormatClock(static_cast<std::int64_t>(APass.WallSeconds)) + " of " +
            FormatClock(static_cast<std::int64_t>(FDurationSeconds));
  else if (FPassesAsked > 0)
    Line += " of " + std::to_string(FPassesAsked);
  WriteLine(Line);
}

void TPassLines::FileDeleted(const TFileDeleted& AFile) {
  FPasses.NoteDeletion(AFile.Ms);
  WriteLine(std::string("[PASS] Deleting ") + kBigFileName + " took " + std::to_string(AFile.Ms) + "ms");
}

void TPassLines::PassFinishes(const TPassEnds& APass) {
  const TPassFigures Pass{APass.Pass, APass.Bytes, APass.Seconds,
                          FLatencies.Empty() ? 0 : FLatencies.Highest(),
                          FLatencies.Empty() ? 0 : FLatencies.Percentile(99)};
  FPasses.Add(Pass);
  ++FPassCount;
  const std::int64_t MBps =
      APass.Seconds > 0 ? RoundToInt32(static_cast<double>(APass.Bytes) / kBytesPerMB / APass.Seconds) : 0;
  WriteLine("Pass " + std::to_string(Pass.Number) + ": " + FormatGigabytes(Pass.Bytes) + " GB in " +
            FormatClock(std::llround(APass.Seconds)) + ", " + std::to_string(MBps) + " MB/s, slowest chunk " +
            std::to_string(Pass.SlowestChunkMs) + "ms");
  // Ends as when its time is up, with the reason.
  if (APass.AtPassLimit)
    WriteLine("[PASS] Pass " + std::to_string(APass.Pass) +
              " is the last that -verify's stamps tell apart: the run ends here");
}
