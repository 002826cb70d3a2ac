#include "run/write_loop.h"

#include <utility>

#include "base/console.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/random.h"
#include "base/stop_signal.h"
#include "base/stopwatch.h"
#include "base/units.h"
#include "report/latency_stats.h"
#include "report/metrics.h"
#include "report/run_record.h"
#include "report/telemetry.h"
#include "run/adaptive.h"
#include "verify/verify.h"
#include "workers/health_lines.h"
#include "workers/status_line_thread.h"
#include "workers/watchdog_thread.h"

namespace {
// Threads that fill the next chunk while the current one is written. Four
// fill 128 MiB in 6 to 7 ms (about 20 GB/s), faster than a drive writes it,
// and leave the other cores to the TRIM workers. Beside a fill on four, the
// write call took within 1% of its time without one; eight kept the next
// write waiting for their end (bench/README.md has the figures).
constexpr unsigned kFillThreads = 4;

// The loop's two chunk buffers. The write owns Current, the fill owns Next
// from its Start to its Wait; the two change places only after both have
// ended. With -verify, each buffer's data hashes go with it: the fill hashes
// each piece it made while the piece is in its cache, so that stamping the
// chunk on the loop's path reads 40 bytes a block even with new data.
class TChunkPair {
 public:
  explicit TChunkPair(const TLoopContext& AContext)
      : FCurrent(AContext.Buffer),
        FNext(AContext.Spare),
        FCurrentHashes(AContext.Verify ? &AContext.Verify->Hashes : nullptr),
        FNextHashes(AContext.Verify ? &AContext.Verify->SpareHashes : nullptr),
        FHashPiece([this](std::size_t AOffset, std::size_t ASize) {
          HashBlocks(FNext, AOffset, ASize, *FNextHashes);
        }) {}
  TChunkPair(const TChunkPair&) = delete;
  TChunkPair& operator=(const TChunkPair&) = delete;

  unsigned char* Current() const { return FCurrent; }
  TStampHashes* CurrentHashes() const { return FCurrentHashes; }

  // Makes the next chunk's data beside the current chunk's write.
  void StartFill(std::uint32_t AChunkSize) {
    if (FNextHashes) {
      FNextHashes->Valid = false;
      FNextHashes->Hashes.resize(AChunkSize / kStampBlockSize);
    }
    FFill.Start(FNext, AChunkSize, kFillThreads, FNextHashes ? &FHashPiece : nullptr);
  }
  // Waits for the fill, and makes its chunk the current one.
  void SwapWhenFilled() {
    FFill.Wait();
    if (FNextHashes) FNextHashes->Valid = true;
    std::swap(FCurrent, FNext);
    std::swap(FCurrentHashes, FNextHashes);
  }

 private:
  unsigned char* FCurrent;
  unsigned char* FNext;
  TStampHashes* FCurrentHashes;
  TStampHashes* FNextHashes;
  const TRandomFill::TPieceHook FHashPiece;
  // Declared after what its threads use, so that it waits for them first.
  TRandomFill FFill;
};

// One chunk's write, published for the watchdog; the timer covers the write
// call alone. Returns its latency; a failed write raises at once.
std::int32_t WriteChunk(const TLoopContext& AContext, const unsigned char* AData, std::uint32_t ASize,
                        std::int64_t AAt) {
  TStopwatch ChunkTimer;
  AContext.InFlight.Subject.store(AAt, std::memory_order_relaxed);
  AContext.InFlight.StartCount.store(plat::PerfCounter() | 1, std::memory_order_relaxed);
  ChunkTimer.Start();
  const int Error = plat::WriteAll(AContext.BigFile, AData, ASize);
  ChunkTimer.Stop();
  AContext.InFlight.StartCount.store(0, std::memory_order_relaxed);
  if (Error) RaiseOSError(Error);
  return CheckedInt32(ChunkTimer.ElapsedMilliseconds());
}

// What one chunk's end tells: the record, the adaptive step, the status
// line's feed, the console lines, the telemetry and the metrics.
struct TChunkDone {
  std::int64_t TotalWritten;
  std::int32_t LatencyMs;
  double Seconds;
  bool Flushed;
};

void ReportChunk(const TLoopContext& AContext, const TChunkDone& AChunk, std::int64_t& ALastReport) {
  const std::int64_t TotalWritten = AChunk.TotalWritten;
  const std::int32_t LatencyMs = AChunk.LatencyMs;
  const std::int32_t ThroughputMBps =
      AChunk.Seconds > 0 ? RoundToInt32(static_cast<double>(TotalWritten) / kBytesPerMB / AChunk.Seconds) : 0;
  AContext.Record.AddChunk(TotalWritten, LatencyMs, ThroughputMBps, AChunk.Flushed);
  AContext.Written = {TotalWritten, AChunk.Seconds};

  if (AContext.Adaptive) AContext.Adaptive->Step(LatencyMs, AChunk.Seconds);
  TStatusFeed& Progress = AContext.Progress;
  Progress.Written.store(TotalWritten, std::memory_order_relaxed);
  Progress.LongestChunkMs.store(AContext.Record.Tally().SlowestChunkMs, std::memory_order_relaxed);
  Progress.AdaptiveWorkers.store(AContext.Adaptive ? AContext.Adaptive->Spawned() : 0,
                                 std::memory_order_relaxed);
  if (LatencyMs > kStallThresholdMs)
    WriteLine("[STALL] Write: " + std::to_string(LatencyMs) + "ms at " + FormatGigabytes(TotalWritten) +
              "GB");
  if (TotalWritten - ALastReport >= kGiB) {
    WriteLine("Written: " + FormatGigabytes(TotalWritten) + "/" + FormatGigabytes(AContext.TotalSize, 0) +
              " GB | " + std::to_string(ThroughputMBps) + " MB/s | Lat: " + std::to_string(LatencyMs) + "ms");
    ALastReport = TotalWritten;
  }
  if (AContext.Telemetry)
    AContext.Telemetry->WriteRow(TotalWritten, LatencyMs, ThroughputMBps, AContext.SmartPoller,
                                 AContext.Health);
  // After the adaptive step, so that it counts the workers as they now are.
  if (AContext.Metrics) {
    const std::int64_t Adaptive = AContext.Adaptive ? AContext.Adaptive->Spawned() : 0;
    AContext.Metrics->Update(TotalWritten, LatencyMs, AChunk.Seconds,
                             {AContext.Profile.TrimWorkerCount + Adaptive, Adaptive});
  }
}

// The closing average, and the summaries that follow it.
void ReportLoopEnd(const TLoopContext& AContext, std::int64_t ATotalWritten, double ASeconds) {
  // The bytes really written, so an interrupted run reports its real rate.
  if (ASeconds > 0)
    WriteLine("Complete. Avg: " +
              FormatFixed(static_cast<double>(ATotalWritten) / kBytesPerMB / ASeconds, 2) + " MB/s");
  else
    WriteLine("Complete. Avg: 0 MB/s");
  if (AContext.LatencyStats)
    for (const std::string& Line : LatencyStatsLines(AContext.Record.Latencies(), AContext.Record.Events()))
      WriteLine(Line);
  if (AContext.Health && AContext.Health->Available())
    WriteLine(HealthSummaryLine(AContext.Health->Tally(), AContext.Health->Drive()));
}
}  // namespace

void RunWriteLoop(const TLoopContext& AContext) {
  const auto ChunkSize = static_cast<std::uint32_t>(AContext.Profile.ChunkSize);
  TChunkPair Chunks(AContext);
  const std::int64_t TotalSize = AContext.TotalSize;
  const TFlushMode FlushMode = AContext.FlushMode;
  std::int64_t TotalWritten = 0;
  std::int64_t LastReport = 0;
  std::int64_t LastFlushPos = 0;
  TStopwatch RunTimer;
  AContext.Progress.StartCount.store(plat::PerfCounter() | 1, std::memory_order_relaxed);
  RunTimer.Start();

  while (TotalWritten < TotalSize && !StopRequested.load(std::memory_order_relaxed)) {
    const bool FillAhead = AContext.MaxEntropy && TotalSize - TotalWritten > ChunkSize;
    if (FillAhead) Chunks.StartFill(ChunkSize);
    // Outside the timed call, beside the next chunk's fill.
    if (AContext.Verify)
      StampChunk(Chunks.Current(), ChunkSize, TotalWritten, AContext.Verify->Stamp, Chunks.CurrentHashes());
    const std::int32_t LatencyMs = WriteChunk(AContext, Chunks.Current(), ChunkSize, TotalWritten);

    const bool Flush = FlushMode == flAlways || (FlushMode == flOnGB && TotalWritten - LastFlushPos >= kGiB);
    if (Flush) {
      // A drive that refuses to make the data durable has failed the run.
      if (int FlushError = plat::FlushFile(AContext.BigFile)) RaiseOSError(FlushError);
      if (AContext.Verify) AContext.Verify->Flushed(CheckedAdd(TotalWritten, ChunkSize));
      LastFlushPos = TotalWritten;
    }
    TotalWritten = CheckedAdd(TotalWritten, ChunkSize);
    // The status line goes with the last chunk, before its lines: it never
    // stands below them at the chunk before.
    if (TotalWritten >= TotalSize || StopRequested.load(std::memory_order_relaxed))
      EndStatusLine(AContext.Progress);
    ReportChunk(AContext, {TotalWritten, LatencyMs, RunTimer.ElapsedSeconds(), Flush}, LastReport);
    if (FillAhead) Chunks.SwapWhenFilled();
  }

  RunTimer.Stop();
  // Also for a loop that wrote no chunk.
  EndStatusLine(AContext.Progress);
  const double Seconds = RunTimer.ElapsedSeconds();
  AContext.Written = {TotalWritten, Seconds, StopRequests.load()};
  ReportLoopEnd(AContext, TotalWritten, Seconds);
}
