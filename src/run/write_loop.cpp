#include "run/write_loop.h"

#include <algorithm>
#include <utility>

#include "base/errors.h"
#include "base/format.h"
#include "base/random.h"
#include "base/stop_signal.h"
#include "base/stopwatch.h"
#include "base/units.h"
#include "run/queued_write.h"
#include "verify/block_stamp.h"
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
  explicit TChunkPair(const TChunkData& AData)
      : FCurrent(AData.First),
        FNext(AData.Spare),
        FCurrentHashes(AData.FirstHashes),
        FNextHashes(AData.SpareHashes),
        FHashPiece([this](std::size_t AOffset, std::size_t ASize) {
          HashBlocks(FNext, AOffset, ASize, *FNextHashes);
        }) {}
  TChunkPair(const TChunkPair&) = delete;
  TChunkPair& operator=(const TChunkPair&) = delete;

  unsigned char* Current() const { return FCurrent; }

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

// What listeners do at a chunk's start and after a flush, which a plain
// run does not do, off the loop's clock: the chunks' rates and the average
// stay a plain run's (-verify's stamps and journal).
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
TChunkTime WriteChunk(const TChunkWrites& AChunks, plat::TFileHandle AFile, const unsigned char* AData,
                      std::uint32_t ASize, std::int64_t AAt) {
  TStopwatch ChunkTimer;
  AChunks.InFlight.Subject.store(AAt, std::memory_order_relaxed);
  AChunks.InFlight.StartCount.store(plat::PerfCounter() | 1, std::memory_order_relaxed);
  // Around the chunk's own timer, whose span it leaves as it was.
  TOpTiming Timing(nullptr);
  ChunkTimer.Start();
  const int Error = AChunks.Queued
                        ? WriteQueued(*AChunks.Queued, AFile, AData, ASize, AAt, AChunks.OpLatencies)
                        : plat::WriteAll(AFile, AData, ASize);
  ChunkTimer.Stop();
  const std::int64_t Ns = Timing.Stop();
  AChunks.InFlight.StartCount.store(0, std::memory_order_relaxed);
  if (Error) RaiseOSError(Error);
  // With -qd each of its writes was timed on its own.
  if (AChunks.OpLatencies && !AChunks.Queued) AChunks.OpLatencies->Record(TOpKind::okWrite, Ns);
  return {CheckedInt32(ChunkTimer.ElapsedMilliseconds()), ChunkTimer.ElapsedSeconds()};
}

// The big file's flush, its time added to the chunk's; returns the system's error.
int FlushTimed(plat::TFileHandle AFile, TChunkTime& ATime, TOpLatencies* AOpLatencies) {
  TStopwatch FlushTimer;
  TOpTiming Timing(nullptr);
  FlushTimer.Start();
  const int Error = plat::FlushFile(AFile);
  FlushTimer.Stop();
  const std::int64_t Ns = Timing.Stop();
  // A refused flush fails the run; only those that worked are timed.
  if (AOpLatencies && Error == 0) AOpLatencies->Record(TOpKind::okFlush, Ns);
  ATime.Seconds += FlushTimer.ElapsedSeconds();
  return Error;
}

std::int32_t MBps(std::int64_t ABytes, double ASeconds) {
  return ASeconds > 0 ? RoundToInt32(static_cast<double>(ABytes) / kBytesPerMB / ASeconds) : 0;
}

const TPassPlan kPlainRun;

// The pass sequence and each chunk's timed write and flush; what happens it
// tells its listeners.
class TWriteLoop {
 public:
  TWriteLoop(const TChunkWrites& AChunks, const TPassTurns* ATurns,
             std::span<TLoopListener* const> AListeners)
      : FChunks(AChunks),
        FTurns(ATurns),
        FPlan(ATurns ? ATurns->Plan : kPlainRun),
        FListeners(AListeners),
        FData(AChunks.Data),
        FFile(AChunks.File) {}
  TWriteLoop(const TWriteLoop&) = delete;
  TWriteLoop& operator=(const TWriteLoop&) = delete;

  void Run();

 private:
  // Tells every listener, in the list's order, between two chunks.
  template <class TEvent>
  void Tell(void (TLoopListener::*AEvent)(const TEvent&), const TEvent& AWhat) const {
    for (TLoopListener* Listener : FListeners) (Listener->*AEvent)(AWhat);
  }
  void Enter(TLoopPhase APhase) const { Tell(&TLoopListener::PhaseStarts, TPhaseBegins{APhase}); }
  bool TimeUp() const { return FPlan.DurationSeconds > 0 && FWall.ElapsedSeconds() >= FPlan.DurationSeconds; }
  bool PassAskedFor() const;
  bool AnotherPass() const;
  bool EndsTheRun() const;
  TChunkDone Figures(const TChunkTime& ATime, bool AFlushed) const;
  void WriteNextChunk(bool AFillAhead);
  void WritePass();
  double IdlePause();
  void TurnFile();
  void StartNextPass(double AIdleSeconds);

  const TChunkWrites& FChunks;
  const TPassTurns* FTurns;
  const TPassPlan& FPlan;
  std::span<TLoopListener* const> FListeners;
  TChunkPair FData;
  plat::TFileHandle FFile;
  TStopwatch FWall;                // since the first pass began: the clock of -duration
  TStopwatch FPassTimer;           // the pass's writing time
  double FEarlierSeconds = 0;      // the writing time of the passes before this one
  std::int64_t FTotalWritten = 0;  // over all passes
  std::int32_t FPass = 1;
  std::int64_t FPassWritten = 0;  // this pass's bytes, where its next chunk goes
  std::int64_t FLastFlushPos = 0;
  bool FEnding = false;  // a listener has ended the run
};

// Whether the run asks for another pass: none in a plain run, after a stop,
// the last pass, the end of the run's time or a listener that ended the run.
bool TWriteLoop::PassAskedFor() const {
  if (!FPlan.Shown || StopRequested.load() || FEnding || TimeUp()) return false;
  return FPlan.Passes == 0 || FPass < FPlan.Passes;
}

// Whether another pass follows: one asked for, within the plan's limit.
bool TWriteLoop::AnotherPass() const {
  return PassAskedFor() && (FPlan.PassLimit == 0 || FPass < FPlan.PassLimit);
}

// The chunk after which the run writes no more.
bool TWriteLoop::EndsTheRun() const {
  if (StopRequested.load(std::memory_order_relaxed) || FEnding || TimeUp()) return true;
  return FPassWritten >= FChunks.PassSize && !AnotherPass();
}

TChunkDone TWriteLoop::Figures(const TChunkTime& ATime, bool AFlushed) const {
  const double Seconds = FEarlierSeconds + FPassTimer.ElapsedSeconds();
  return {.TotalWritten = FTotalWritten,
          .LatencyMs = ATime.Ms,
          .ThroughputMBps = MBps(FTotalWritten, Seconds),
          .Seconds = Seconds,
          .Flushed = AFlushed,
          .Pass = FPass,
          .PassWritten = FPassWritten,
          .PassSeconds = FPassTimer.ElapsedSeconds(),
          .Size = FChunks.ChunkSize,
          .ChunkSeconds = ATime.Seconds,
          .Last = false};
}

// One chunk at the pass's position: told of (and stamped), written, flushed
// as the mode asks, and told of again.
void TWriteLoop::WriteNextChunk(bool AFillAhead) {
  const std::uint32_t Size = FChunks.ChunkSize;
  const std::int64_t At = FPassWritten;
  if (AFillAhead) FData.StartFill(Size);
  {
    // Beside the next chunk's fill, outside the timed call.
    const TOffTheClock Paused(FPassTimer);
    Tell(&TLoopListener::ChunkStarts,
         TChunkStarting{static_cast<std::uint32_t>(FPass), At, Size, FData.Current()});
  }
  TChunkTime Time = WriteChunk(FChunks, FFile, FData.Current(), Size, At);
  const TFlushMode FlushMode = FChunks.FlushMode;
  const bool Flush = FlushMode == flAlways || (FlushMode == flOnGB && At - FLastFlushPos >= kGiB);
  if (Flush) {
    // A drive that refuses to make the data durable has failed the run.
    if (int FlushError = FlushTimed(FFile, Time, FChunks.OpLatencies)) RaiseOSError(FlushError);
    const TOffTheClock Paused(FPassTimer);
    Tell(&TLoopListener::FlushEnds, TFlushDone{CheckedAdd(At, Size)});
    FLastFlushPos = At;
  }
  FPassWritten = CheckedAdd(At, Size);
  FTotalWritten = CheckedAdd(FTotalWritten, Size);
  TChunkDone Chunk = Figures(Time, Flush);
  for (TLoopListener* Listener : FListeners) FEnding = Listener->EndsTheRun(Chunk) || FEnding;
  Chunk.Last = EndsTheRun();
  Tell(&TLoopListener::ChunkEnds, Chunk);
  if (AFillAhead) FData.SwapWhenFilled();
}

// One pass's chunks, from the file's start to PassSize, a stop, the end of
// the run's time or a listener that ends the run.
void TWriteLoop::WritePass() {
  const std::uint32_t Size = FChunks.ChunkSize;
  const std::int64_t PassSize = FChunks.PassSize;
  const bool AnotherPassMayFollow = FPlan.Shown && (FPlan.Passes == 0 || FPass < FPlan.Passes);
  FPassTimer.Start();
  while (FPassWritten < PassSize && !StopRequested.load(std::memory_order_relaxed) && !TimeUp() && !FEnding) {
    const bool FillAhead = FChunks.Data.Spare && (PassSize - FPassWritten > Size || AnotherPassMayFollow);
    WriteNextChunk(FillAhead);
  }
  FPassTimer.Stop();
}

// Between passes: no writes and no TRIM churn for the plan's time, cut
// short by a stop or by the end of the run's time. Returns the time it was
// to rest (0: none).
double TWriteLoop::IdlePause() {
  double Seconds = FPlan.IdleSeconds;
  if (FPlan.DurationSeconds > 0) Seconds = std::min(Seconds, FPlan.DurationSeconds - FWall.ElapsedSeconds());
  if (!(Seconds > 0)) return 0;
  Enter(TLoopPhase::lpIdle);
  if (FTurns->TrimPause) FTurns->TrimPause->store(true);
  TStopwatch Timer;
  Timer.Start();
  for (double Left = Seconds; Left > 0 && !StopRequested.load(); Left = Seconds - Timer.ElapsedSeconds()) {
    const auto Ms = static_cast<std::uint32_t>(std::min(Left * 1000 + 1, 1000.0));
    if (FTurns->IdleWait)
      FTurns->IdleWait(Ms);
    else if (FTurns->StopEvent)
      FTurns->StopEvent->Wait(Ms);
    else
      plat::SleepMs(Ms);
  }
  if (FTurns->TrimPause) FTurns->TrimPause->store(false);
  return Seconds;
}

// The next pass's file: rewound, or deleted and made anew.
void TWriteLoop::TurnFile() {
  TPassFile& File = FTurns->File;
  if (FPlan.Mode != pmRecreate) {
    FFile = File.Rewind();
    return;
  }
  Enter(TLoopPhase::lpDeleting);
  const std::int64_t Ms = File.Delete();
  // A stop during the deletion: the pass ends before its first chunk, and
  // no file is made (and pre-allocated) for it.
  const bool Gone = StopRequested.load();
  Tell(&TLoopListener::FileDeleted, TFileDeleted{FPass, Ms, Gone});
  if (Gone) {
    FFile = plat::kNoFile;
    return;
  }
  Enter(TLoopPhase::lpPreallocating);
  FFile = File.Create();
}

// AIdleSeconds: the rest before it.
void TWriteLoop::StartNextPass(double AIdleSeconds) {
  ++FPass;
  FPassWritten = FLastFlushPos = 0;
  FPassTimer.Reset();
  Tell(&TLoopListener::PassStarts, TPassBegins{FPass, AIdleSeconds, FWall.ElapsedSeconds()});
  TurnFile();
  Enter(TLoopPhase::lpWriting);
}

void TWriteLoop::Run() {
  // From the loop's start, as the first pass's writing time always was.
  FPassTimer.Start();
  Tell(&TLoopListener::LoopStarts, TLoopBegins{});
  Enter(TLoopPhase::lpWriting);
  FWall.Start();
  for (;;) {
    WritePass();
    const bool Another = AnotherPass();
    const double Seconds = FPassTimer.ElapsedSeconds();
    FEarlierSeconds += Seconds;
    Tell(&TLoopListener::PassFinishes, TPassEnds{FPass, FPassWritten, Seconds, !Another && PassAskedFor()});
    if (!Another) break;
    const double Idle = IdlePause();
    if (StopRequested.load() || TimeUp()) break;
    StartNextPass(Idle);
  }
  const bool TimeEnded = TimeUp();
  Enter(TLoopPhase::lpEnded);
  const bool Done = !StopRequested.load() && (TimeEnded || FEnding || FPassWritten >= FChunks.PassSize);
  Tell(&TLoopListener::LoopFinishes, TLoopEnds{FTotalWritten, FEarlierSeconds, Done});
}
}  // namespace

void RunWriteLoop(const TChunkWrites& AChunks, const TPassTurns* ATurns,
                  std::span<TLoopListener* const> AListeners) {
  TWriteLoop Loop(AChunks, ATurns, AListeners);
  Loop.Run();
}
