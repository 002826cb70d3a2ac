#include "workers/trim_thread.h"

#include <algorithm>

#include "base/console.h"
#include "base/errors.h"
#include "base/random.h"
#include "platform/files.h"
#include "platform/system.h"

namespace {
// Records ANs as AKind when the operation worked: a refused one (a full disk)
// says nothing of the drive's latency.
void RecordIfDone(TOpLatencies* ALatencies, TOpKind AKind, std::int64_t ANs, int AError) {
  if (ALatencies && AError == 0) ALatencies->Record(AKind, ANs);
}

// How often a paused worker looks whether its pause has ended.
constexpr std::uint32_t kPauseLookMs = 20;
// The least wait before a failed cycle is tried again, whatever the profile's
// pause (1 ms for torture and the adaptive workers): a full disk refuses a
// cycle in microseconds, and ten tries a second cost nothing while still
// taking the space back within a tenth of a second of its return.
constexpr std::int32_t kRetryLeastMs = 100;
}  // namespace

TTrimThread::TTrimThread(const plat::TFolder& AFolder, std::int64_t ATempSize, std::int32_t ASleepMs,
                         std::int32_t AThreadId, bool AFragmented, plat::TEvent& AStopEvent,
                         const std::atomic<bool>* APause, std::atomic<std::int64_t>* AWritten,
                         TOpLatencies* AOpLatencies)
    : FFolder(AFolder),
      FTempSize(ATempSize),
      FSleepMs(ASleepMs),
      FThreadId(AThreadId),
      FFragmentedTrim(AFragmented),
      FStopEvent(AStopEvent),
      FPause(APause),
      FWritten(AWritten),
      FOpLatencies(AOpLatencies),
      FBuffer(ATempSize > 0 ? static_cast<std::size_t>(ATempSize) : 0) {}

std::string TTrimThread::FileName(std::int32_t AThreadId) {
  return kTrimFilePrefix + std::to_string(AThreadId) + kTrimFileSuffix;
}

void TTrimThread::Execute() {
  const std::string Name = FileName(FThreadId);
  const auto RetryMs = static_cast<std::uint32_t>(std::max(FSleepMs, kRetryLeastMs));
  bool Failing = false;
  while (!Terminated() && FStopEvent.Wait(0) == plat::TWaitResult::wrTimeout) {
    if (FPause && FPause->load()) {
      // The drive rests: no file is made or freed until the pause ends.
      WaitStopOrTerminated(FStopEvent, kPauseLookMs);
      continue;
    }
    const int Error = FFragmentedTrim ? FragmentedCycle(Name) : PlainCycle(Name);
    if (Error != 0) {
      // Said once, however long the failure lasts.
      if (!Failing)
        WriteLine("[WARNING] TRIM worker " + std::to_string(FThreadId) + " fails (" +
                  plat::SystemErrorText(Error) + "): trying again every " + std::to_string(RetryMs) + " ms");
      Failing = true;
      WaitStopOrTerminated(FStopEvent, RetryMs);
      continue;
    }
    if (FWritten) FWritten->fetch_add(FTempSize, std::memory_order_relaxed);
    if (Failing) WriteLine("[WARNING] TRIM worker " + std::to_string(FThreadId) + " works again");
    Failing = false;
    plat::SleepMs(FSleepMs);
  }
  TOpTiming Deletion(nullptr);
  const int Error = FFolder.Delete(Name);
  RecordIfDone(FOpLatencies, TOpKind::okTrimDelete, Deletion.Stop(), Error);
}

int TTrimThread::CreateTimed(const std::string& AFileName, plat::TFileHandle& AHandle) {
  TOpTiming Open(nullptr);
  const int Error = FFolder.CreateFile(AFileName, plat::TSharing::shReadWrite, AHandle);
  RecordIfDone(FOpLatencies, TOpKind::okTrimTruncate, Open.Stop(), Error);
  return Error;
}

int TTrimThread::PlainCycle(const std::string& AFileName) {
  plat::TFileHandle Handle = plat::kNoFile;
  if (int Error = CreateTimed(AFileName, Handle)) return Error;
  const plat::TFile File(Handle);
  if (FTempSize <= 0) RaiseWriteError();
  TOpTiming Write(nullptr);
  const int Error = plat::WriteAll(File.Handle(), FBuffer.Data(), static_cast<std::size_t>(FTempSize));
  RecordIfDone(FOpLatencies, TOpKind::okTrimWrite, Write.Stop(), Error);
  return Error;
}

int TTrimThread::FragmentedCycle(const std::string& AFileName) {
  const std::int64_t Length = 4 * FTempSize;
  plat::TFileHandle Handle = plat::kNoFile;
  if (int Error = CreateTimed(AFileName, Handle)) return Error;
  const plat::TFile File(Handle);
  // The sizing, the seek and the write: what takes the space again.
  TOpTiming Write(nullptr);
  if (int Error = plat::SetFileLength(File.Handle(), Length)) return Error;
  // The offset is a signed 32-bit draw.
  if (3 * FTempSize > 0x7FFFFFFF || FTempSize <= 0) RaiseRangeError();
  const auto Offset = static_cast<std::int64_t>(RandomBelow(static_cast<std::uint64_t>(3 * FTempSize)));
  if (int Error = plat::SeekFile(File.Handle(), Offset)) return Error;
  const int Error = plat::WriteAll(File.Handle(), FBuffer.Data(), static_cast<std::size_t>(FTempSize));
  RecordIfDone(FOpLatencies, TOpKind::okTrimWrite, Write.Stop(), Error);
  return Error;
}
