#include "workers/trim_thread.h"

#include "base/errors.h"
#include "base/file_create.h"
#include "base/random.h"
#include "platform/files.h"

namespace {
// How often a paused worker looks whether its pause has ended.
constexpr std::uint32_t kPauseLookMs = 20;

// A whole block or a failure.
void WriteBlock(const plat::TFile& AFile, const TPageBuffer& ABlock, std::int64_t ASize) {
  if (int Error = plat::WriteAll(AFile.Handle(), ABlock.Data(), static_cast<std::size_t>(ASize)))
    RaiseOSError(Error);
}
}  // namespace

TTrimThread::TTrimThread(const plat::TFolder& AFolder, std::int64_t ATempSize, std::int32_t ASleepMs,
                         std::int32_t AThreadId, bool AFragmented, plat::TEvent& AStopEvent,
                         const std::atomic<bool>* APause)
    : FFolder(AFolder),
      FTempSize(ATempSize),
      FSleepMs(ASleepMs),
      FThreadId(AThreadId),
      FFragmentedTrim(AFragmented),
      FStopEvent(AStopEvent),
      FPause(APause),
      FBuffer(ATempSize > 0 ? static_cast<std::size_t>(ATempSize) : 0) {}

std::string TTrimThread::FileName(std::int32_t AThreadId) {
  return kTrimFilePrefix + std::to_string(AThreadId) + kTrimFileSuffix;
}

void TTrimThread::Execute() {
  const std::string Name = FileName(FThreadId);
  while (!Terminated() && FStopEvent.Wait(0) == plat::TWaitResult::wrTimeout) {
    if (FPause && FPause->load()) {
      // The drive rests: no file is made or freed until the pause ends.
      WaitStopOrTerminated(FStopEvent, kPauseLookMs);
      continue;
    }
    try {
      if (FFragmentedTrim)
        FragmentedCycle(Name);
      else
        PlainCycle(Name);
    } catch (...) {
      // A failed cycle is retried at once; the worker never reports.
      continue;
    }
    plat::SleepMs(FSleepMs);
  }
  FFolder.Delete(Name);
}

void TTrimThread::PlainCycle(const std::string& AFileName) {
  plat::TFile File = CreateInFolderOrRaise(FFolder, AFileName, plat::TSharing::shReadWrite);
  if (FTempSize <= 0) RaiseWriteError();
  WriteBlock(File, FBuffer, FTempSize);
}

void TTrimThread::FragmentedCycle(const std::string& AFileName) {
  const std::int64_t Length = 4 * FTempSize;
  plat::TFile File = CreateInFolderOrRaise(FFolder, AFileName, plat::TSharing::shReadWrite);
  if (int Error = plat::SetFileLength(File.Handle(), Length)) RaiseOSError(Error);
  // The offset is a signed 32-bit draw.
  if (3 * FTempSize > 0x7FFFFFFF || FTempSize <= 0) RaiseRangeError();
  const auto Offset = static_cast<std::int64_t>(RandomBelow(static_cast<std::uint64_t>(3 * FTempSize)));
  if (int Error = plat::SeekFile(File.Handle(), Offset)) RaiseOSError(Error);
  WriteBlock(File, FBuffer, FTempSize);
}
