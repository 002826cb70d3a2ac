#include "verify/verify.h"

#include <algorithm>

#include "base/console.h"
#include "base/errors.h"
#include "base/random.h"
#include "base/run_files.h"
#include "platform/system.h"
#include "verify/flush_journal.h"
#include "verify/read_back.h"

namespace {

// One splitmix64 output from the state AState.
std::uint64_t SplitMix64(std::uint64_t AState) {
  return SplitMix64Finalise(AState + kSplitMix64Step);
}

}  // namespace

void TWriteLedger::Prepare(unsigned char* ABuffer, std::size_t ASize) {
  StampChunk(ABuffer, ASize, 0, Stamp, &Hashes);
}

void TWriteLedger::Flushed(std::int64_t ABytes) {
  if (Stamp.Pass == 1) {
    FlushEnds.push_back(ABytes);
    Stamp.Flushes = FlushEnds.size();
  }
  PassFlushed = ABytes;
  if (Journal) Journal->Record(ABytes, Stamp.Pass);
}

void TWriteLedger::Stamping(std::uint32_t APass, std::int64_t AOffset, std::int64_t ASize) {
  if (APass != Stamp.Pass) PassFlushed = 0;
  Stamp.Pass = APass;
  Stamp.Flushes = static_cast<std::uint64_t>(std::upper_bound(FlushEnds.begin(), FlushEnds.end(), AOffset) -
                                             FlushEnds.begin());
  PassEnd = AOffset + ASize;
}

void TLedgerStamps::ChunkStarts(const TChunkStarting& AChunk) {
  // A later pass writes the blocks as the first did, flushes counted alike, with its own pass.
  FLedger.Stamping(AChunk.Pass, AChunk.At, AChunk.Size);
  StampChunk(AChunk.Data, AChunk.Size, AChunk.At, FLedger.Stamp,
             AChunk.Data == FFirst ? &FLedger.Hashes : &FLedger.SpareHashes);
}

void TWriteLedger::PassEnded() {
  if (Journal) Journal->PassEnded(PassEnd, Stamp.Pass);
  ++Stamp.Pass;
  PassFlushed = PassEnd = 0;
}

void TWriteLedger::Recreating() {
  if (Journal) Journal->Recreating(Stamp.Pass);
}

void TWriteLedger::Ended(plat::TFileHandle ABigFile, std::int64_t AFileBytes) {
  if (!Journal) return;
  // A last pass that wrote nothing leaves the passes before it to be flushed.
  if (PassFlushed < PassEnd || (PassEnd == 0 && AFileBytes > 0))
    if (int Error = plat::FlushFile(ABigFile)) RaiseOSError(Error);
  if (PassFlushed < PassEnd) Flushed(PassEnd);
  Journal->PassEnded(PassEnd, Stamp.Pass);
  Journal->End(AFileBytes);
}

std::uint64_t NewRunId() {
  // The counter starts again at a reboot; the clock does not.
  const plat::TLocalTime Now = plat::LocalTimeNow();
  std::uint64_t Id = SplitMix64(static_cast<std::uint64_t>(plat::PerfCounter()));
  for (int Part : {Now.Year, Now.Month, Now.Day, Now.Hour, Now.Minute, Now.Second, Now.Millisecond})
    Id = SplitMix64(Id ^ static_cast<std::uint64_t>(Part));
  return Id;
}

TReadBackResult VerifyWrittenFile(const plat::TFolder& AFolder, std::int64_t AWritten, std::size_t AChunkSize,
                                  TWriteLedger& ALedger, unsigned char* ABuffer, unsigned AStopsBefore,
                                  TReadBackFeed* AProgress, TOpLatencies* AOpLatencies) {
  const TReadBackFile File = OpenReadBack(AFolder, kBigFileName);
  // The flush before a cache drop is one the drive acknowledged like the others.
  // It promises the pass being written up to its last chunk, the one before from there on.
  if (File.Flushed && ALedger.Journal && ALedger.PassFlushed < ALedger.PassEnd)
    ALedger.Journal->Record(ALedger.PassEnd, ALedger.Stamp.Pass);
  if (AStopsBefore > 0) WriteLine("Reading back what was written; Ctrl+C again stops the check");
  // Past the last chunk of a pass that a stop cut short, the pass before it.
  const std::uint32_t Pass = ALedger.Stamp.Pass;
  const TReadBackResult Result = ReadBack(File, {.Length = AWritten,
                                                 .ChunkSize = AChunkSize,
                                                 .Buffer = ABuffer,
                                                 .RunId = ALedger.Stamp.RunId,
                                                 .FlushEnds = ALedger.FlushEnds,
                                                 .LastFlush = AWritten,
                                                 .AfterCut = false,
                                                 .StopsBefore = AStopsBefore,
                                                 .Progress = AProgress,
                                                 .Pass = Pass,
                                                 .PassEnd = ALedger.PassEnd,
                                                 .EarlierPass = Pass > 1 ? Pass - 1 : Pass,
                                                 .OpLatencies = AOpLatencies});
  WriteLine(Result.Stopped ? StoppedReadBackLine(Result, AWritten) : ReadBackLine(Result, File.How));
  return Result;
}
