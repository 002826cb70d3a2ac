// The chunks' console lines: a stall's ("[STALL] Write: ...") at once, and
// the progress ("Written: ...") every GiB of a pass, after the chunk's other
// lines; the listeners between them print theirs in between.
#pragma once

#include <cstdint>

#include "base/loop_events.h"

class TStallLines final : public TLoopListener {
 public:
  void ChunkEnds(const TChunkDone& AChunk) override;
};

class TProgressLines final : public TLoopListener {
 public:
  // APassSize: each pass's bytes. AShownPasses: a repeated run's line names
  // the pass, and APassesAsked (0: no count) how many.
  TProgressLines(std::int64_t APassSize, bool AShownPasses, std::int64_t APassesAsked)
      : FPassSize(APassSize), FShownPasses(AShownPasses), FPassesAsked(APassesAsked) {}
  void ChunkEnds(const TChunkDone& AChunk) override;
  void PassStarts(const TPassBegins&) override { FLastReport = 0; }

 private:
  std::int64_t FPassSize;
  bool FShownPasses;
  std::int64_t FPassesAsked;
  std::int64_t FLastReport = 0;  // the pass's bytes at its last line
};
