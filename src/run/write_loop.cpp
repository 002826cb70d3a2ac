#include "run/write_loop.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/random.h"
#include "base/run_files.h"
#include "base/stop_signal.h"
#include "base/stopwatch.h"
#include "base/units.h"
#include "report/latency_histogram.h"
#include "report/latency_stats.h"
#include "report/metrics.h"
#include "report/run_record.h"
#include "report/steady_state.h"
#include "run/adaptive.h"
#include "run/queued_write.h"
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

// -verify's own work between chunks, which a run without it does not do,
// off the loop's clock: its chunks' rates and its average are a plain run's.
class TOffTheClock {
 public:
  explicit TOffTheClock(TStopwatch& AClock) : FClock(AClock), FRunning(AClock.Running()) { FClock.Stop(); }
  ~TOffTheClock() {
    if (FRunning) FClock.Start();
  }
  TOffTheClock(const TOffTheClock&) = delete;
  TOffTheClock& operator=(const TOffTheClock&) = delete;

 private:
  TStopwatch& FClock;
  bool FRunning;
};

// A chunk's write call, in whole milliseconds for its latency and in seconds
// for its rate, to which its flush's time is added.
struct TChunkTime {
  std::int32_t Ms;
  double Seconds;
};

// One chunk's write, published for the watchdog; the timer covers the write
// call alone, or with -qd the first write's start to the last one's end.
// Returns its time; a failed write raises at once (-qd: once the writes in
// flight have ended).
TChunkTime WriteChunk(const TLoopContext& AContext, plat::TFileHandle AFile, const unsigned char* AData,
                      std::uint32_t ASize, std::int64_t AAt) {
  TStopwatch ChunkTimer;
  AContext.InFlight.Subject.store(AAt, std::memory_order_relaxed);
  AContext.InFlight.StartCount.store(plat::PerfCounter() | 1, std::memory_order_relaxed);
  ChunkTimer.Start();
  const int Error = AContext.Queued
                        ? WriteQueued(*AContext.Queued, AFile, AData, ASize, AAt, AContext.OpLatencies)
                        : plat::WriteAll(AFile, AData, ASize);
  ChunkTimer.Stop();
  AContext.InFlight.StartCount.store(0, std::memory_order_relaxed);
  if (Error) RaiseOSError(Error);
  return {CheckedInt32(ChunkTimer.ElapsedMilliseconds()), ChunkTimer.ElapsedSeconds()};
}

// The big file's flush, its time added to the chunk's; returns the system's error.
int FlushTimed(plat::TFileHandle AFile, TChunkTime& ATime) {
  TStopwatch FlushTimer;
  FlushTimer.Start();
  const int Error = plat::FlushFile(AFile);
  FlushTimer.Stop();
  ATime.Seconds += FlushTimer.ElapsedSeconds();
  return Error;
}

const TPassPlan kPlainRun;

const TPassPlan& PlanOf(const TLoopContext& AContext) {
  return AContext.Plan ? *AContext.Plan : kPlainRun;
}

// Where the passes stand, from the first chunk to the loop's end.
struct TLoopState {
  explicit TLoopState(const TLoopContext& AContext)
      : Chunks(AContext),
        File(AContext.BigFile),
        Rounds(PlanOf(AContext).RoundSeconds),
        Cliff({.SpanBytes = CliffSpanBytes(AContext.TotalSize, AContext.Profile.ChunkSize)}) {}

  TChunkPair Chunks;
  plat::TFileHandle File;
  TStopwatch Wall;                // since the first pass began: the clock of -duration
  TStopwatch PassTimer;           // the pass's writing time
  double EarlierSeconds = 0;      // the writing time of the passes before this one
  std::int64_t TotalWritten = 0;  // over all passes
  std::int32_t Pass = 1;
  std::int64_t PassWritten = 0;  // this pass's bytes, where its next chunk goes
  std::int64_t LastReport = 0;
  std::int64_t LastFlushPos = 0;
  double LastChunkEnd = 0;  // the pass's writing time at its last chunk's end
  TLatencyHistogram PassLatencies;
  TRoundCounter Rounds;
  bool Ending = false;  // the rounds have ended the run
  TWriteCliff Cliff;
  TCacheTally Cache;
  std::vector<std::string> Lines;  // the chunk's [CLIFF] and [STEADY] lines, for its report

  double RunSeconds() const { return EarlierSeconds + PassTimer.ElapsedSeconds(); }
};

bool TimeUp(const TLoopContext& AContext, const TLoopState& AState) {
  const double Duration = PlanOf(AContext).DurationSeconds;
  return Duration > 0 && AState.Wall.ElapsedSeconds() >= Duration;
}

// Tells every listener, in the list's order, between two chunks.
template <class TEvent>
void Tell(const TLoopContext& AContext, void (TLoopListener::*AEvent)(const TEvent&), const TEvent& AWhat) {
  for (TLoopListener* Listener : AContext.Listeners) (Listener->*AEvent)(AWhat);
}

std::int32_t MBps(std::int64_t ABytes, double ASeconds) {
  return ASeconds > 0 ? RoundToInt32(static_cast<double>(ABytes) / kBytesPerMB / ASeconds) : 0;
}

// Every GiB of the pass; in a repeated run with the pass it is in.
void ProgressLine(const TLoopContext& AContext, const TChunkDone& AChunk) {
  std::string Line = "Written: " + FormatGigabytes(AChunk.PassWritten) + "/" +
                     FormatGigabytes(AContext.TotalSize, 0) + " GB | " +
                     std::to_string(MBps(AChunk.PassWritten, AChunk.PassSeconds)) +
                     " MB/s | Lat: " + std::to_string(AChunk.LatencyMs) + "ms";
  const TPassPlan& Plan = PlanOf(AContext);
  if (Plan.Shown) {
    Line += " | pass " + std::to_string(AChunk.Pass);
    if (Plan.Passes > 0) Line += "/" + std::to_string(Plan.Passes);
  }
  WriteLine(Line);
}

// What one chunk's end tells: the record, the adaptive step, the status
// line's feed, the console lines, then the listeners.
void ReportChunk(const TLoopContext& AContext, const TChunkDone& AChunk, TLoopState& AState) {
  const std::int64_t TotalWritten = AChunk.TotalWritten;
  const std::int32_t LatencyMs = AChunk.LatencyMs;
  AContext.Record.AddChunk(TotalWritten, LatencyMs, AChunk.ThroughputMBps, AChunk.Flushed);
  AContext.Written.BytesWritten = TotalWritten;
  AContext.Written.Seconds = AChunk.Seconds;

  if (AContext.Adaptive) AContext.Adaptive->Step(LatencyMs, AChunk.Seconds);
  TStatusFeed& Progress = AContext.Progress;
  Progress.Written.store(TotalWritten, std::memory_order_relaxed);
  Progress.PassWritten.store(AChunk.PassWritten, std::memory_order_relaxed);
  Progress.LongestChunkMs.store(AContext.Record.Tally().SlowestChunkMs, std::memory_order_relaxed);
  Progress.AdaptiveWorkers.store(AContext.Adaptive ? AContext.Adaptive->Spawned() : 0,
                                 std::memory_order_relaxed);
  if (LatencyMs > kStallThresholdMs)
    WriteLine("[STALL] Write: " + std::to_string(LatencyMs) + "ms at " + FormatGigabytes(TotalWritten) +
              "GB");
  for (const std::string& Line : AState.Lines) WriteLine(Line);
  AState.Lines.clear();
  if (AChunk.PassWritten - AState.LastReport >= kGiB) {
    ProgressLine(AContext, AChunk);
    AState.LastReport = AChunk.PassWritten;
  }
  // After the adaptive step, so that they count the workers as they now are.
  Tell(AContext, &TLoopListener::ChunkEnds, AChunk);
}

// The chunk's own rate, for the write cliff: its bytes over its write call's
// and its flush's time, the drive's part of it. Not the running average,
// which would hide the fall, nor the time since the chunk before, which
// holds the run's own reports.
void WatchRate(const TLoopContext& AContext, TLoopState& AState, std::uint32_t ASize, double ASeconds) {
  const auto Event = AState.Cliff.AddChunk(AState.TotalWritten, ASize, ASeconds, AState.Pass);
  if (!Event) return;
  AState.Lines.push_back(CliffLine(*Event, !AContext.Direct));
  AState.Cache.Add(*Event);
  TLoopTotals& Written = AContext.Written;
  Written.Cliffs.Add(CliffEntry(*Event));
  if (Event->Kind == TCliffKind::ckCliff) ++Written.Falls;
  if (AContext.Metrics) AContext.Metrics->SetWriteRate(Written.Falls, AState.Cliff.Low());
}

// The pass's latency and its writing time, for the cliff and the rounds; a
// round that the chunk ends goes to the verdict.
void CountChunk(const TLoopContext& AContext, TLoopState& AState, const TChunkTime& ATime,
                std::uint32_t ASize) {
  const TPassPlan& Plan = PlanOf(AContext);
  if (!Plan.Shown) return;
  AState.PassLatencies.Add(ATime.Ms);
  const double PassSeconds = AState.PassTimer.ElapsedSeconds();
  const double ChunkSeconds = PassSeconds - AState.LastChunkEnd;
  AState.LastChunkEnd = PassSeconds;
  WatchRate(AContext, AState, ASize, ATime.Seconds);
  if (!AState.Rounds.Add(ASize, ChunkSeconds, AState.TotalWritten)) return;
  TRoundsTaken& Taken = AContext.Written.Rounds;
  const TRoundVerdict Verdict = TakeRound(AState.Rounds.Last(), Taken, Plan.UntilSteady);
  if (!Verdict.Line.empty()) AState.Lines.push_back(Verdict.Line);
  if (Verdict.Ends) AState.Ending = true;
  if (AContext.Metrics)
    AContext.Metrics->SetRound(AState.Rounds.Last().MBps * kBytesPerMB, Taken.Steady.Steady());
}

bool AnotherPass(const TLoopContext& AContext, const TLoopState& AState);

// The chunk after which the run writes no more: the status line goes before
// its lines, so that it never stands below them at the chunk before.
bool EndsTheRun(const TLoopContext& AContext, const TLoopState& AState) {
  if (StopRequested.load(std::memory_order_relaxed) || AState.Ending || TimeUp(AContext, AState)) return true;
  return AState.PassWritten >= AContext.TotalSize && !AnotherPass(AContext, AState);
}

// One chunk at the pass's position: stamped, written, flushed as the mode
// asks, and reported.
void WriteNextChunk(const TLoopContext& AContext, TLoopState& AState, bool AFillAhead) {
  const auto ChunkSize = static_cast<std::uint32_t>(AContext.Profile.ChunkSize);
  const std::int64_t At = AState.PassWritten;
  Tell(AContext, &TLoopListener::ChunkStarts,
       TChunkStarting{static_cast<std::uint32_t>(AState.Pass), At, ChunkSize});
  if (AFillAhead) AState.Chunks.StartFill(ChunkSize);
  // Outside the timed call and the loop's clock, beside the next chunk's fill.
  if (AContext.Verify) {
    const TOffTheClock Paused(AState.PassTimer);
    // A later pass writes the blocks as the first did, flushes counted alike, with its own pass.
    AContext.Verify->Stamping(static_cast<std::uint32_t>(AState.Pass), At, ChunkSize);
    StampChunk(AState.Chunks.Current(), ChunkSize, At, AContext.Verify->Stamp, AState.Chunks.CurrentHashes());
  }
  TChunkTime Time = WriteChunk(AContext, AState.File, AState.Chunks.Current(), ChunkSize, At);
  const std::int32_t LatencyMs = Time.Ms;

  const TFlushMode FlushMode = AContext.FlushMode;
  const bool Flush = FlushMode == flAlways || (FlushMode == flOnGB && At - AState.LastFlushPos >= kGiB);
  if (Flush) {
    // A drive that refuses to make the data durable has failed the run.
    if (int FlushError = FlushTimed(AState.File, Time)) RaiseOSError(FlushError);
    if (AContext.Verify) {
      const TOffTheClock Paused(AState.PassTimer);
      AContext.Verify->Flushed(CheckedAdd(At, ChunkSize));
    }
    Tell(AContext, &TLoopListener::FlushEnds, TFlushDone{CheckedAdd(At, ChunkSize)});
    AState.LastFlushPos = At;
  }
  AState.PassWritten = CheckedAdd(At, ChunkSize);
  AState.TotalWritten = CheckedAdd(AState.TotalWritten, ChunkSize);
  AContext.Written.FileBytes = std::max(AContext.Written.FileBytes, AState.PassWritten);
  CountChunk(AContext, AState, Time, ChunkSize);
  if (EndsTheRun(AContext, AState)) EndStatusLine(AContext.Progress);
  const double Seconds = AState.RunSeconds();
  ReportChunk(AContext,
              {.TotalWritten = AState.TotalWritten,
               .LatencyMs = LatencyMs,
               .ThroughputMBps = MBps(AState.TotalWritten, Seconds),
               .Seconds = Seconds,
               .Flushed = Flush,
               .Pass = AState.Pass,
               .PassWritten = AState.PassWritten,
               .PassSeconds = AState.PassTimer.ElapsedSeconds()},
              AState);
  if (AFillAhead) AState.Chunks.SwapWhenFilled();
}

// One pass's chunks, from the file's start to TotalSize, a stop, the end of
// the run's time or a verdict that ends the run.
void WritePass(const TLoopContext& AContext, TLoopState& AState) {
  const auto ChunkSize = static_cast<std::uint32_t>(AContext.Profile.ChunkSize);
  const TPassPlan& Plan = PlanOf(AContext);
  const bool AnotherPassMayFollow = Plan.Shown && (Plan.Passes == 0 || AState.Pass < Plan.Passes);
  AState.PassTimer.Start();
  while (AState.PassWritten < AContext.TotalSize && !StopRequested.load(std::memory_order_relaxed) &&
         !TimeUp(AContext, AState) && !AState.Ending) {
    const bool FillAhead =
        AContext.MaxEntropy && (AContext.TotalSize - AState.PassWritten > ChunkSize || AnotherPassMayFollow);
    WriteNextChunk(AContext, AState, FillAhead);
  }
  AState.PassTimer.Stop();
}

// The pass's closing line and its figures.
void EndPass(const TLoopContext& AContext, TLoopState& AState) {
  const double Seconds = AState.PassTimer.ElapsedSeconds();
  AState.EarlierSeconds += Seconds;
  Tell(AContext, &TLoopListener::PassFinishes, TPassEnds{AState.Pass, AState.PassWritten, Seconds});
  if (!PlanOf(AContext).Shown) return;
  const TLatencyHistogram& Latencies = AState.PassLatencies;
  const TPassFigures Pass{AState.Pass, AState.PassWritten, Seconds,
                          Latencies.Empty() ? 0 : Latencies.Highest(),
                          Latencies.Empty() ? 0 : Latencies.Percentile(99)};
  AContext.Written.Passes.Add(Pass);
  ++AContext.Written.PassCount;
  WriteLine("Pass " + std::to_string(Pass.Number) + ": " + FormatGigabytes(Pass.Bytes) + " GB in " +
            FormatClock(std::llround(Seconds)) + ", " + std::to_string(MBps(Pass.Bytes, Seconds)) +
            " MB/s, slowest chunk " + std::to_string(Pass.SlowestChunkMs) + "ms");
}

// Whether the run asks for another pass: none in a plain run, after a stop,
// the last pass, the end of the run's time or a verdict that ends the run.
bool PassAskedFor(const TLoopContext& AContext, const TLoopState& AState) {
  const TPassPlan& Plan = PlanOf(AContext);
  if (!Plan.Shown || StopRequested.load() || AState.Ending || TimeUp(AContext, AState)) return false;
  return Plan.Passes == 0 || AState.Pass < Plan.Passes;
}

// Whether another pass follows: one asked for, within the plan's limit.
bool AnotherPass(const TLoopContext& AContext, const TLoopState& AState) {
  const std::int64_t Limit = PlanOf(AContext).PassLimit;
  return PassAskedFor(AContext, AState) && (Limit == 0 || AState.Pass < Limit);
}

void SetPhase(const TLoopContext& AContext, TRunPhase APhase) {
  if (AContext.Metrics) AContext.Metrics->SetPhase(APhase);
}
// Between passes: no writes and no TRIM churn for the plan's time, cut
// short by a stop or by the end of the run's time. Returns the time it was
// to rest (0: none), for the cache's closing line.
double IdlePause(const TLoopContext& AContext, const TLoopState& AState) {
  const TPassPlan& Plan = PlanOf(AContext);
  double Seconds = Plan.IdleSeconds;
  if (Plan.DurationSeconds > 0)
    Seconds = std::min(Seconds, Plan.DurationSeconds - AState.Wall.ElapsedSeconds());
  if (!(Seconds > 0)) return 0;
  SetPhase(AContext, TRunPhase::rpIdle);
  if (AContext.TrimPause) AContext.TrimPause->store(true);
  TStopwatch Timer;
  Timer.Start();
  for (double Left = Seconds; Left > 0 && !StopRequested.load(); Left = Seconds - Timer.ElapsedSeconds()) {
    const auto Ms = static_cast<std::uint32_t>(std::min(Left * 1000 + 1, 1000.0));
    if (AContext.IdleWait)
      AContext.IdleWait(Ms);
    else if (AContext.StopEvent)
      AContext.StopEvent->Wait(Ms);
    else
      plat::SleepMs(Ms);
  }
  if (AContext.TrimPause) AContext.TrimPause->store(false);
  return Seconds;
}

std::string PassStartLine(const TPassPlan& APlan, std::int32_t APass, double AElapsed) {
  const std::string Line = "[PASS] " + std::to_string(APass);
  if (APlan.DurationSeconds > 0)
    return Line + ", " + FormatClock(static_cast<std::int64_t>(AElapsed)) + " of " +
           FormatClock(static_cast<std::int64_t>(APlan.DurationSeconds));
  if (APlan.Passes > 0) return Line + " of " + std::to_string(APlan.Passes);
  return Line;
}

// The next pass's line, and its file: rewound, or deleted and made anew.
// AIdleSeconds: the rest before it.
void StartNextPass(const TLoopContext& AContext, TLoopState& AState, double AIdleSeconds) {
  if (AContext.Verify) AContext.Verify->PassEnded();
  AContext.Written.Passes.NoteIdle(AIdleSeconds);
  ++AState.Pass;
  AState.Cache.StartPass(AState.Pass, AIdleSeconds, AState.Cliff.Low());
  AState.Cache.Settle(AState.Cliff.OpenPass(AState.Pass));
  AState.PassWritten = AState.LastReport = AState.LastFlushPos = 0;
  AState.LastChunkEnd = 0;
  AState.PassLatencies = TLatencyHistogram();
  AState.PassTimer.Reset();
  const double WallSeconds = AState.Wall.ElapsedSeconds();
  // Published before its line, which no status line drawn later may lag.
  AContext.Progress.Pass.store(AState.Pass, std::memory_order_relaxed);
  AContext.Progress.PassWritten.store(0, std::memory_order_relaxed);
  WriteLine(PassStartLine(PlanOf(AContext), AState.Pass, WallSeconds));
  if (AContext.Metrics) AContext.Metrics->SetPass(AState.Pass);
  if (PlanOf(AContext).Mode == pmRecreate) {
    SetPhase(AContext, TRunPhase::rpDeleting);
    const std::int64_t Ms = AContext.File->Delete();
    AContext.Written.Passes.NoteDeletion(Ms);
    AContext.Written.FileBytes = 0;
    WriteLine(std::string("[PASS] Deleting ") + kBigFileName + " took " + std::to_string(Ms) + "ms");
    // A stop during the deletion: the pass ends before its first chunk, and
    // no file is made (and pre-allocated) for it.
    if (StopRequested.load()) {
      AContext.Written.FileGone = true;
      AState.File = plat::kNoFile;
    } else {
      SetPhase(AContext, TRunPhase::rpPreallocating);
      AState.File = AContext.File->Create();
    }
  } else {
    AState.File = AContext.File->Rewind();
  }
  SetPhase(AContext, TRunPhase::rpWriting);
  Tell(AContext, &TLoopListener::PassStarts, TPassBegins{AState.Pass, AIdleSeconds, WallSeconds});
}

// A repeated run's closing lines: with several passes what each wrote before
// its cliff, and the steady-state verdict once there is one.
std::vector<std::string> SustainedLines(const TLoopContext& AContext, const TLoopState& AState) {
  const TPassPlan& Plan = PlanOf(AContext);
  std::vector<std::string> Lines;
  if (!Plan.Shown) return Lines;
  if (AState.Pass > 1) Lines.push_back(AState.Cache.Line());
  Lines.push_back(SteadyClosingLine(AContext.Written.Rounds.Steady, Plan.UntilSteady));
  std::erase(Lines, "");
  return Lines;
}

// The closing average, the repeated run's lines, and the summaries that follow.
void ReportLoopEnd(const TLoopContext& AContext, const TLoopState& AState) {
  const std::int64_t TotalWritten = AState.TotalWritten;
  const double Seconds = AState.EarlierSeconds;
  // The bytes really written, so an interrupted run reports its real rate.
  if (Seconds > 0)
    WriteLine("Complete. Avg: " + FormatFixed(static_cast<double>(TotalWritten) / kBytesPerMB / Seconds, 2) +
              " MB/s");
  else
    WriteLine("Complete. Avg: 0 MB/s");
  for (const std::string& Line : SustainedLines(AContext, AState)) WriteLine(Line);
  if (AContext.LatencyStats)
    for (const std::string& Line : LatencyStatsLines(AContext.Record.Latencies(), AContext.Record.Events()))
      WriteLine(Line);
  if (AContext.Health && AContext.Health->Available())
    WriteLine(HealthSummaryLine(AContext.Health->Tally(), AContext.Health->Drive()));
}
}  // namespace

void RunWriteLoop(const TLoopContext& AContext) {
  TLoopState State(AContext);
  if (AContext.Verify)
    AContext.Verify->Prepare(AContext.Buffer, static_cast<std::size_t>(AContext.Profile.ChunkSize));
  AContext.Progress.StartCount.store(plat::PerfCounter() | 1, std::memory_order_relaxed);
  // From the loop's start, as the first pass's writing time always was.
  State.PassTimer.Start();
  if (const TPassPlan& Plan = PlanOf(AContext); Plan.Shown) {
    AContext.Progress.Pass.store(1, std::memory_order_relaxed);
    AContext.Progress.PassesTarget.store(Plan.Passes, std::memory_order_relaxed);
    AContext.Progress.DurationSeconds.store(static_cast<std::int64_t>(Plan.DurationSeconds),
                                            std::memory_order_relaxed);
  }
  if (PlanOf(AContext).Shown) State.Cache.StartPass(1, 0, false);
  SetPhase(AContext, TRunPhase::rpWriting);
  State.Wall.Start();
  for (;;) {
    WritePass(AContext, State);
    EndPass(AContext, State);
    if (!AnotherPass(AContext, State)) {
      // Ends as when its time is up, with the reason.
      if (PassAskedFor(AContext, State))
        WriteLine("[PASS] Pass " + std::to_string(State.Pass) +
                  " is the last that -verify's stamps tell apart: the run ends here");
      break;
    }
    const double Idle = IdlePause(AContext, State);
    if (StopRequested.load() || TimeUp(AContext, State)) break;
    StartNextPass(AContext, State, Idle);
  }
  const bool TimeEnded = TimeUp(AContext, State);
  SetPhase(AContext, TRunPhase::rpOther);
  // The status line goes with the loop, before the closing line: it never
  // stands at the last chunk but one below it.
  EndStatusLine(AContext.Progress);
  TLoopTotals& Written = AContext.Written;
  Written.BytesWritten = State.TotalWritten;
  Written.Seconds = State.EarlierSeconds;
  Written.StopsSeen = StopRequests.load();
  Written.Done =
      !StopRequested.load() && (TimeEnded || State.Ending || State.PassWritten >= AContext.TotalSize);
  ReportLoopEnd(AContext, State);
  Tell(AContext, &TLoopListener::LoopFinishes,
       TLoopEnds{Written.BytesWritten, Written.Seconds, Written.Done});
}
