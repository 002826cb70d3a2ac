#include "run/loop_record.h"

#include <algorithm>

#include "base/console.h"
#include "base/format.h"
#include "base/stop_signal.h"
#include "base/units.h"
#include "report/run_record.h"

void TLoopRecord::ChunkEnds(const TChunkDone& AChunk) {
  FRecord.AddChunk(AChunk.TotalWritten, AChunk.LatencyMs, AChunk.ThroughputMBps, AChunk.Flushed);
  FWritten.BytesWritten = AChunk.TotalWritten;
  FWritten.Seconds = AChunk.Seconds;
  FWritten.FileBytes = std::max(FWritten.FileBytes, AChunk.PassWritten);
}

void TLoopRecord::FileDeleted(const TFileDeleted& AFile) {
  FWritten.FileBytes = 0;
  if (AFile.Gone) FWritten.FileGone = true;
}

void TLoopRecord::LoopFinishes(const TLoopEnds& AEnd) {
  FWritten.BytesWritten = AEnd.TotalWritten;
  FWritten.Seconds = AEnd.Seconds;
  FWritten.StopsSeen = StopRequests.load();
  FWritten.Done = AEnd.Done;
  // The bytes really written, so an interrupted run reports its real rate.
  if (AEnd.Seconds > 0)
    WriteLine("Complete. Avg: " +
              FormatFixed(static_cast<double>(AEnd.TotalWritten) / kBytesPerMB / AEnd.Seconds, 2) + " MB/s");
  else
    WriteLine("Complete. Avg: 0 MB/s");
}
