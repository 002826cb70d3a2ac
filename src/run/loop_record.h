// What the run keeps of its write loop: its bytes and time, the big file's
// state, and a repeated run's passes, cliffs and rounds.
#pragma once

#include <cstdint>

#include "base/loop_events.h"
#include "report/summary_series.h"
#include "run/rounds.h"

class TRunRecord;

// Where the loop stands, kept after every chunk and at its end, so that a
// run that fails in the loop still tells what it wrote and over what time.
struct TLoopTotals {
  std::int64_t BytesWritten = 0;  // over all passes
  double Seconds = 0;             // the writing time to the last chunk, or to the loop's end
  unsigned StopsSeen = 0;         // the stops asked for (StopRequests) when the loop ended
  // The big file's bytes from its start that hold the run's data: the
  // furthest pass's on an overwrite, the last pass's on a file made anew.
  std::int64_t FileBytes = 0;
  bool FileGone = false;  // a stop during a deletion for the next pass: no big file
  bool Done = false;      // the loop did all it was asked: no stop, no failure
  // In a repeated run: every pass that began, and the write cliffs and
  // recoveries (a few a pass), in order, in bounded memory.
  TPassRecord Passes{kSummaryEntries};
  std::int64_t PassCount = 0;
  TRoundsTaken Rounds;
  TCliffSeries Cliffs{kSummaryEntries};
  std::int64_t Falls = 0;  // the cliffs among them
};

// The run's record of the loop: every chunk in ARecord, where the loop
// stands and the big file's state in AWritten, and the closing average,
// first of the loop's closing lines.
class TLoopRecord final : public TLoopListener {
 public:
  TLoopRecord(TRunRecord& ARecord, TLoopTotals& AWritten) : FRecord(ARecord), FWritten(AWritten) {}
  void ChunkEnds(const TChunkDone& AChunk) override;
  void FileDeleted(const TFileDeleted& AFile) override;
  void LoopFinishes(const TLoopEnds& AEnd) override;

 private:
  TRunRecord& FRecord;
  TLoopTotals& FWritten;
};
