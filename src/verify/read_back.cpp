#include "verify/read_back.h"

#include <algorithm>
#include <thread>

#include "base/console.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/page_buffer.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "base/stall_thresholds.h"
#include "base/stop_signal.h"
#include "base/stopwatch.h"
#include "base/units.h"
#include "workers/status_feed.h"

namespace {

constexpr std::int64_t kBlock = static_cast<std::int64_t>(kStampBlockSize);
// A checking thread takes 4 MiB at a time; a few of them keep up with a fast
// drive while the next chunk is read.
constexpr std::size_t kCheckPieceBlocks = 1024;
constexpr unsigned kCheckThreads = 4;
// A read-back of a fast drive takes well under a second: whole seconds would
// say 0 beside a rate taken from the real time.
constexpr int kReadBackSecondsDecimals = 2;

// One chunk read back, and what its check found.
struct TChunkCheck {
  const unsigned char* Data = nullptr;
  std::int64_t Offset = 0;
  std::size_t Size = 0;  // planned, whole blocks
  std::size_t Got = 0;   // what the read gave
  std::vector<TBadBlock> Bad;
  std::int64_t IntactBefore = 0;
  std::int64_t IntactAfter = 0;
};

struct TPieceCheck {
  std::vector<TBadBlock> Bad;
  std::int64_t IntactBefore = 0;
  std::int64_t IntactAfter = 0;
};

void CheckChunk(TChunkCheck& ACheck, const TReadBackPlan& APlan) {
  const std::size_t Blocks = ACheck.Size / kStampBlockSize;
  std::vector<TPieceCheck> Pieces((Blocks + kCheckPieceBlocks - 1) / kCheckPieceBlocks);
  RunInPieces(Blocks, kCheckPieceBlocks, kCheckThreads, [&](std::size_t AFirst, std::size_t ACount) {
    TPieceCheck& Piece = Pieces[AFirst / kCheckPieceBlocks];
    for (std::size_t B = AFirst; B < AFirst + ACount; ++B) {
      const std::int64_t Offset = ACheck.Offset + static_cast<std::int64_t>(B) * kBlock;
      const bool After = Offset >= APlan.LastFlush;
      TBlockCheck Check{TBlockKind::bkMissing, 0};
      if ((B + 1) * kStampBlockSize <= ACheck.Got) {
        // The flushes that came before the block's chunk; after the last one
        // the journal may lack the record of a flush that was made.
        const auto Flushes = static_cast<std::uint64_t>(
            std::upper_bound(APlan.FlushEnds.begin(), APlan.FlushEnds.end(), Offset) -
            APlan.FlushEnds.begin());
        const std::uint32_t Pass = Offset < APlan.PassEnd ? APlan.Pass : APlan.EarlierPass;
        Check = CheckBlock(ACheck.Data + B * kStampBlockSize,
                           {APlan.RunId, Offset, Flushes, After && APlan.AfterCut ? Flushes + 1 : Flushes,
                            Pass, std::max(Pass, APlan.LatestPass)});
      }
      if (Check.Kind == TBlockKind::bkIntact)
        ++(After ? Piece.IntactAfter : Piece.IntactBefore);
      else if (!After || Check.Kind == TBlockKind::bkMisdirected || Check.Kind == TBlockKind::bkLostOverwrite)
        Piece.Bad.push_back({Offset, Check.Kind, Check.Source, APlan.AfterCut && !After});
    }
  });
  for (TPieceCheck& Piece : Pieces) {
    ACheck.Bad.insert(ACheck.Bad.end(), Piece.Bad.begin(), Piece.Bad.end());
    ACheck.IntactBefore += Piece.IntactBefore;
    ACheck.IntactAfter += Piece.IntactAfter;
  }
}

// What the checked chunks add up to, taken in the file's order.
struct TCheckTally {
  TBadBlockReport Report;
  std::int64_t LastEnd = 0;          // of the last chunk after LastFlush with an intact block
  std::int64_t IntactAfterUpTo = 0;  // intact blocks after LastFlush up to LastEnd
  std::int64_t IntactAfter = 0;

  void Take(const TChunkCheck& ACheck, TReadBackResult& AResult) {
    for (const TBadBlock& Bad : ACheck.Bad) Report.Add(Bad);
    AResult.Checked += static_cast<std::int64_t>(ACheck.Got);
    AResult.IntactBefore += ACheck.IntactBefore;
    IntactAfter += ACheck.IntactAfter;
    if (ACheck.IntactAfter > 0) {
      LastEnd = ACheck.Offset + static_cast<std::int64_t>(ACheck.Size);
      IntactAfterUpTo = IntactAfter;
    }
  }
  // The bad blocks' count, and what the file shows was written after the last flush.
  void Close(TReadBackResult& AResult, std::int64_t ALastFlush) const {
    AResult.BadBlocks = Report.Count();
    if (LastEnd > ALastFlush) {
      AResult.WrittenAfter = LastEnd - ALastFlush;
      AResult.IntactAfter = IntactAfterUpTo;
    }
  }
};

struct TTimedRead {
  int Error = 0;
  std::size_t Got = 0;
  std::int64_t Milliseconds = 0;  // the read call alone
};

// Reads one chunk while the one before it, when given, is checked on a thread
// of its own; returns once both have ended.
TTimedRead ReadBesideCheck(const TReadBackFile& AFile, unsigned char* AInto, std::size_t ASize,
                           TChunkCheck* APending, const TReadBackPlan& APlan) {
  TTimedRead Read;
  TStopwatch ChunkTimer;
  std::jthread Checker;
  if (APending) {
    try {
      Checker = std::jthread([&] { CheckChunk(*APending, APlan); });
    } catch (...) {
      // No thread to be had: the check comes before the read instead.
      CheckChunk(*APending, APlan);
    }
  }
  TOpTiming Timing(nullptr);
  ChunkTimer.Start();
  Read.Error = plat::ReadAll(AFile.File.Handle(), AInto, ASize, Read.Got);
  ChunkTimer.Stop();
  const std::int64_t Ns = Timing.Stop();
  // A failed read fails the check; only those that worked are timed.
  if (APlan.OpLatencies && Read.Error == 0) APlan.OpLatencies->Record(TOpKind::okRead, Ns);
  Read.Milliseconds = ChunkTimer.ElapsedMilliseconds();
  return Read;
}

// The read-back's figures for the status line, from its start until its last
// read or any way out; nothing without a feed.
class TPublishedProgress {
 public:
  // ALength: the bytes to read; AStopsBefore: the stops that it does not answer.
  TPublishedProgress(TReadBackFeed* AFeed, std::int64_t ALength, unsigned AStopsBefore)
      : FFeed(AFeed), FLength(ALength) {
    if (!FFeed) return;
    FFeed->Read.store(0, std::memory_order_relaxed);
    FFeed->Total.store(ALength, std::memory_order_relaxed);
    FFeed->StopsBefore.store(AStopsBefore, std::memory_order_relaxed);
    FFeed->StartCount.store(plat::PerfCounter() | 1, std::memory_order_relaxed);
  }
  ~TPublishedProgress() { End(); }
  TPublishedProgress(const TPublishedProgress&) = delete;
  TPublishedProgress& operator=(const TPublishedProgress&) = delete;

  // After a chunk: the line ends with the last one, or with a stop.
  void Read(std::int64_t ABytes, bool AStop) {
    if (AStop || ABytes >= FLength)
      End();
    else if (FFeed)
      FFeed->Read.store(ABytes, std::memory_order_relaxed);
  }
  // Before the lines that follow the last read: no old figure stays below them.
  void End() {
    if (FFeed) EndStatusLine(*FFeed);
    FFeed = nullptr;
  }

 private:
  TReadBackFeed* FFeed;
  std::int64_t FLength;
};

// What the read-back has checked: the chunks taken into the tally and the
// result so far, and the chunk read last, until it is checked and taken.
class TChecked {
 public:
  explicit TChecked(const TReadBackPlan& APlan) : FPlan(APlan) {}
  TChecked(const TChecked&) = delete;
  TChecked& operator=(const TChecked&) = delete;

  void Set(const unsigned char* AData, std::int64_t AOffset, std::size_t ASize, std::size_t AGot) {
    FCheck = TChunkCheck();
    FCheck.Data = AData;
    FCheck.Offset = AOffset;
    FCheck.Size = ASize;
    FCheck.Got = AGot;
    FHave = true;
  }
  // The chunk to check beside the next read: none after the last flush of a
  // cut, where it decides whether the next is read at all.
  TChunkCheck* Beside() { return FHave ? &FCheck : nullptr; }
  void TakeBeside() {
    if (FHave) FTally.Take(FCheck, FResult);
    FHave = false;
  }
  // A chunk that reaches past the last flush of a cut is checked before the
  // next read: true when it holds no intact block there, as the file was
  // never written from there on (its pre-allocated zeros) and is read no further.
  bool EndsTheWritten() { return FHave && PastFlush() && CheckNow(); }
  // The last chunk, once the reads have ended.
  void CheckLast() {
    if (FHave) CheckNow();
  }
  // The bad-block report ended, also on the way out after a failed read.
  void Finish() { FTally.Report.Finish(); }
  TReadBackResult& Result() { return FResult; }
  // The result, with the report's figures, after the last check.
  TReadBackResult Close() {
    FTally.Close(FResult, FPlan.LastFlush);
    FResult.Kinds = FTally.Report.Kinds();
    return FResult;
  }

 private:
  const TReadBackPlan& FPlan;
  TCheckTally FTally;
  TReadBackResult FResult;
  TChunkCheck FCheck;
  bool FHave = false;

  bool PastFlush() const {
    return FPlan.AfterCut && FCheck.Offset + static_cast<std::int64_t>(FCheck.Size) > FPlan.LastFlush;
  }
  bool CheckNow() {
    CheckChunk(FCheck, FPlan);
    TakeBeside();
    if (!PastFlush() || FCheck.IntactAfter > 0) return false;
    FResult.UnwrittenFrom = std::max(FCheck.Offset, FPlan.LastFlush);
    return true;
  }
};

}  // namespace

TReadBackFile OpenReadBack(const plat::TFolder& AFolder, const std::string& AName) {
  TReadBackFile Result;
  plat::TFileHandle Handle = plat::kNoFile;
  bool Unbuffered = false;
  if (int Error = AFolder.OpenForReadBack(AName, Handle, Unbuffered)) {
    if (Error == plat::kNotRegularError) RaiseNotRegular(AName, AFolder.Path());
    RaiseOpenError(CombinePath(AFolder.Path(), AName), Error);
  }
  Result.File.Reset(Handle);
  if (!Unbuffered) {
    bool Dropped = false;
    if (int Error = plat::DropFileCache(Handle, Result.Flushed, Dropped)) RaiseOSError(Error);
    Result.How = Dropped ? TReadBackPath::rpCacheDropped : TReadBackPath::rpCached;
  }
  if (int Error = plat::FileLength(Handle, Result.Length)) RaiseOSError(Error);
  return Result;
}

TReadBackResult ReadBack(const TReadBackFile& AFile, const TReadBackPlan& APlan) {
  // The second buffer takes the next chunk while the first one is checked.
  TPageBuffer Second;
  if (APlan.Length > static_cast<std::int64_t>(APlan.ChunkSize)) {
    Second = TPageBuffer(APlan.ChunkSize);
    Second.FaultInForWriting();
  }
  unsigned char* const Buffers[2] = {APlan.Buffer, Second.Data()};
  TChecked Checked(APlan);
  TStopwatch Timer;
  TPublishedProgress Progress(APlan.Progress, APlan.Length, APlan.StopsBefore);
  Timer.Start();
  std::int64_t Position = 0;
  for (int Index = 0; Position < APlan.Length; ++Index) {
    if (Checked.EndsTheWritten()) break;
    const auto Size = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(APlan.ChunkSize), APlan.Length - Position));
    unsigned char* const Into = Buffers[Index % 2];
    const TTimedRead Read = ReadBesideCheck(AFile, Into, Size, Checked.Beside(), APlan);
    Checked.TakeBeside();
    if (Read.Error) {
      Progress.End();
      Checked.Finish();
      RaiseOSError(Read.Error);
    }
    Checked.Set(Into, Position, Size, Read.Got);
    Position += static_cast<std::int64_t>(Size);
    const bool Stop = StopRequests.load() != APlan.StopsBefore;
    Progress.Read(Position, Stop);
    const std::int32_t LatencyMs = CheckedInt32(Read.Milliseconds);
    if (LatencyMs > kStallThresholdMs)
      WriteLine("[STALL] Read: " + std::to_string(LatencyMs) + "ms at " + FormatGigabytes(Position) + "GB");
    if (Stop) {
      Checked.Result().Stopped = true;
      break;
    }
  }
  Progress.End();
  Checked.CheckLast();
  Checked.Finish();
  Timer.Stop();
  TReadBackResult Result = Checked.Close();
  Result.Seconds = Timer.ElapsedSeconds();
  Result.How = AFile.How;
  return Result;
}

std::string StoppedReadBackLine(const TReadBackResult& AResult, std::int64_t APlanned) {
  return "Verify: stopped after " + FormatGigabytes(AResult.Checked) + " of " + FormatGigabytes(APlanned) +
         " GB, " + Counted(AResult.BadBlocks, "bad block", "bad blocks") + " in what was read";
}

std::string ReadBackLine(const TReadBackResult& AResult, TReadBackPath AHow) {
  return "Verify: " + FormatGigabytes(AResult.Checked) + " GB read back " + ReadBackPathName(AHow) + " in " +
         FormatFixed(AResult.Seconds, kReadBackSecondsDecimals) + " s (" +
         std::to_string(ReadBackMBps(AResult)) + " MB/s), " +
         Counted(AResult.BadBlocks, "bad block", "bad blocks");
}

const char* ReadBackPathName(TReadBackPath AHow) {
  return AHow == TReadBackPath::rpUnbuffered     ? "unbuffered"
         : AHow == TReadBackPath::rpCacheDropped ? "after a cache drop"
                                                 : "through the cache";
}

std::int32_t ReadBackMBps(const TReadBackResult& AResult) {
  const double Bytes = static_cast<double>(AResult.Checked);
  return AResult.Seconds > 0 ? RoundToInt32(Bytes / kBytesPerMB / AResult.Seconds) : 0;
}
