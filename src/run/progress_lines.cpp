#include "run/progress_lines.h"

#include <string>

#include "base/console.h"
#include "base/format.h"
#include "base/stall_thresholds.h"
#include "base/units.h"

void TStallLines::ChunkEnds(const TChunkDone& AChunk) {
  if (AChunk.LatencyMs > kStallThresholdMs)
    WriteLine("[STALL] Write: " + std::to_string(AChunk.LatencyMs) + "ms at " +
              FormatGigabytes(AChunk.TotalWritten) + "GB");
}

void TProgressLines::ChunkEnds(const TChunkDone& AChunk) {
  if (AChunk.PassWritten - FLastReport < kGiB) return;
  FLastReport = AChunk.PassWritten;
  const std::int32_t MBps =
      AChunk.PassSeconds > 0
          ? RoundToInt32(static_cast<double>(AChunk.PassWritten) / kBytesPerMB / AChunk.PassSeconds)
          : 0;
  std::string Line = "Written: " + FormatGigabytes(AChunk.PassWritten) + "/" + FormatGigabytes(FPassSize, 0) +
                     " GB | " + std::to_string(MBps) + " MB/s | Lat: " + std::to_string(AChunk.LatencyMs) +
                     "ms";
  if (FShownPasses) {
    Line += " | pass " + std::to_string(AChunk.Pass);
    if (FPassesAsked > 0) Line += "/" + std::to_string(FPassesAsked);
  }
  WriteLine(Line);
}
