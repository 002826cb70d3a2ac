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

void TWriteLedger::Flushed(std::int64_t ABytes) {
  FlushEnds.push_back(ABytes);
  Stamp.Flushes = FlushEnds.size();
  if (Journal) Journal->Record(ABytes);
}

void TWriteLedger::Rewriting(std::int64_t AOffset) {
  Stamp.Flushes = static_cast<std::uint64_t>(std::upper_bound(FlushEnds.begin(), FlushEnds.end(), AOffset) -
                                             FlushEnds.begin());
}

void TWriteLedger::Ended(plat::TFileHandle ABigFile, std::int64_t AWritten) {
  if (!Journal) return;
  if (FlushEnds.empty() || FlushEnds.back() < AWritten) {
    if (int Error = plat::FlushFile(ABigFile)) RaiseOSError(Error);
    Flushed(AWritten);
  }
  Journal->End(AWritten);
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
                                  TReadBackFeed* AProgress) {
  const TReadBackFile File = OpenReadBack(AFolder, kBigFileName);
  // The flush before a cache drop is one the drive acknowledged like the others.
  const bool UnjournaledEnd = ALedger.FlushEnds.empty() ? AWritten > 0 : ALedger.FlushEnds.back() < AWritten;
  if (File.Flushed && ALedger.Journal && UnjournaledEnd) ALedger.Journal->Record(AWritten);
  if (AStopsBefore > 0) WriteLine("Reading back what was written; Ctrl+C again stops the check");
  const TReadBackResult Result =
      ReadBack(File, {AWritten, AChunkSize, ABuffer, ALedger.Stamp.RunId, ALedger.FlushEnds, AWritten, false,
                      AStopsBefore, AProgress});
  WriteLine(Result.Stopped ? StoppedReadBackLine(Result, AWritten) : ReadBackLine(Result, File.How));
  return Result;
}
