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
}  // namespace

void RunWriteLoop(const TLoopContext& AContext) {
  const auto ChunkSize = static_cast<std::uint32_t>(AContext.Profile.ChunkSize);
  // The write owns Current, the fill owns Next from its Start to its Wait;
  // the two change places only after both have ended.
  unsigned char* Current = AContext.Buffer;
  unsigned char* Next = AContext.Spare;
  // With -verify, each buffer's data hashes go with it. The fill hashes each
  // piece it made while the piece is in its cache, so that stamping the chunk
  // on the loop's path reads 40 bytes a block even with new data.
  TStampHashes* CurrentHashes = AContext.Verify ? &AContext.Verify->Hashes : nullptr;
  TStampHashes* NextHashes = AContext.Verify ? &AContext.Verify->SpareHashes : nullptr;
  const TRandomFill::TPieceHook HashPiece = [&Next, &NextHashes](std::size_t AOffset, std::size_t ASize) {
    HashBlocks(Next, AOffset, ASize, *NextHashes);
  };
  // Declared after what its threads use, so that it waits for them first.
  TRandomFill Fill;
  const std::int64_t TotalSize = AContext.TotalSize;
  const TFlushMode FlushMode = AContext.FlushMode;
  std::int64_t TotalWritten = 0;
  std::int64_t LastReport = 0;
  std::int64_t LastFlushPos = 0;
  TStatusFeed& Progress = AContext.Progress;
  TStopwatch RunTimer;
  Progress.StartCount.store(plat::PerfCounter() | 1, std::memory_order_relaxed);
  RunTimer.Start();
  TStopwatch ChunkTimer;

  while (TotalWritten < TotalSize && !StopRequested.load(std::memory_order_relaxed)) {
    const bool FillAhead = AContext.MaxEntropy && TotalSize - TotalWritten > ChunkSize;
    if (FillAhead) {
      if (NextHashes) {
        NextHashes->Valid = false;
        NextHashes->Hashes.resize(ChunkSize / kStampBlockSize);
      }
      Fill.Start(Next, ChunkSize, kFillThreads, NextHashes ? &HashPiece : nullptr);
    }
    // Outside the timed call, beside the next chunk's fill.
    if (AContext.Verify) StampChunk(Current, ChunkSize, TotalWritten, AContext.Verify->Stamp, CurrentHashes);
    // Published for the watchdog; the timer covers the write call alone.
    AContext.InFlight.Subject.store(TotalWritten, std::memory_order_relaxed);
    AContext.InFlight.StartCount.store(plat::PerfCounter() | 1, std::memory_order_relaxed);
    ChunkTimer.Reset();
    ChunkTimer.Start();
    const int Error = plat::WriteAll(AContext.BigFile, Current, ChunkSize);
    ChunkTimer.Stop();
    AContext.InFlight.StartCount.store(0, std::memory_order_relaxed);
    if (Error) RaiseOSError(Error);
    const std::int32_t LatencyMs = CheckedInt32(ChunkTimer.ElapsedMilliseconds());

    const bool Flush = FlushMode == flAlways || (FlushMode == flOnGB && TotalWritten - LastFlushPos >= kGiB);
    if (Flush) {
      // A drive that refuses to make the data durable has failed the run.
      if (int FlushError = plat::FlushFile(AContext.BigFile)) RaiseOSError(FlushError);
      if (AContext.Verify) AContext.Verify->Flushed(CheckedAdd(TotalWritten, ChunkSize));
      LastFlushPos = TotalWritten;
    }
    TotalWritten = CheckedAdd(TotalWritten, ChunkSize);

    const double Seconds = RunTimer.ElapsedSeconds();
    const std::int32_t ThroughputMBps =
        Seconds > 0 ? RoundToInt32(static_cast<double>(TotalWritten) / kBytesPerMB / Seconds) : 0;
    AContext.Record.AddChunk(TotalWritten, LatencyMs, ThroughputMBps, Flush);
    AContext.Written = {TotalWritten, Seconds};

    if (AContext.Adaptive) AContext.Adaptive->Step(LatencyMs, Seconds);
    Progress.Written.store(TotalWritten, std::memory_order_relaxed);
    Progress.LongestChunkMs.store(AContext.Record.Tally().SlowestChunkMs, std::memory_order_relaxed);
    Progress.AdaptiveWorkers.store(AContext.Adaptive ? AContext.Adaptive->Spawned() : 0,
                                   std::memory_order_relaxed);
    if (LatencyMs > kStallThresholdMs)
      WriteLine("[STALL] Write: " + std::to_string(LatencyMs) + "ms at " + FormatGigabytes(TotalWritten) +
                "GB");
    if (TotalWritten - LastReport >= kGiB) {
      WriteLine("Written: " + FormatGigabytes(TotalWritten) + "/" + FormatGigabytes(TotalSize, 0) + " GB | " +
                std::to_string(ThroughputMBps) + " MB/s | Lat: " + std::to_string(LatencyMs) + "ms");
      LastReport = TotalWritten;
    }
    if (AContext.Telemetry)
      AContext.Telemetry->WriteRow(TotalWritten, LatencyMs, ThroughputMBps, AContext.SmartPoller,
                                   AContext.Health);
    // After the adaptive step, so that it counts the workers as they now are.
    if (AContext.Metrics) {
      const std::int64_t Adaptive = AContext.Adaptive ? AContext.Adaptive->Spawned() : 0;
      AContext.Metrics->Update(TotalWritten, LatencyMs, Seconds,
                               {AContext.Profile.TrimWorkerCount + Adaptive, Adaptive});
    }

    if (FillAhead) {
      Fill.Wait();
      if (NextHashes) NextHashes->Valid = true;
      std::swap(Current, Next);
      std::swap(CurrentHashes, NextHashes);
    }
  }

  RunTimer.Stop();
  Progress.StartCount.store(0, std::memory_order_relaxed);
  const double Seconds = RunTimer.ElapsedSeconds();
  AContext.Written = {TotalWritten, Seconds};
  // The bytes really written, so an interrupted run reports its real rate.
  if (Seconds > 0)
    WriteLine("Complete. Avg: " + FormatFixed(static_cast<double>(TotalWritten) / kBytesPerMB / Seconds, 2) +
              " MB/s");
  else
    WriteLine("Complete. Avg: 0 MB/s");
  if (AContext.LatencyStats)
    for (const std::string& Line : LatencyStatsLines(AContext.Record.Chunks(), AContext.Record.Events()))
      WriteLine(Line);
  if (AContext.Health && AContext.Health->Available())
    WriteLine(HealthSummaryLine(AContext.Health->Tally(), AContext.Health->Drive()));
}
