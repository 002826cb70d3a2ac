#include "workers/trim_thread.h"

#include "base/errors.h"
#include "base/paths.h"
#include "base/stop_signal.h"
#include "platform/files.h"
#include "base/random.h"

namespace {
// A whole block or a failure: the rest of a short write is written again.
void WriteBlock(plat::TFileHandle AFile, const void* AData, std::int64_t ASize) {
  const auto* P = static_cast<const char*>(AData);
  while (ASize > 0) {
    std::uint32_t Written = 0;
    const auto Count = static_cast<std::uint32_t>(ASize > 0x40000000 ? 0x40000000 : ASize);
    if (int Error = plat::WriteFile(AFile, P, Count, Written)) RaiseOSError(Error);
    if (Written == 0) RaiseWriteError();
    P += Written;
    ASize -= Written;
  }
}

plat::TFileHandle CreateShared(const std::string& AFileName) {
  plat::TFileHandle File;
  if (int Error = plat::CreateFileAlways(AFileName, plat::TSharing::shReadWrite, File))
    RaiseCreateError(AFileName, Error);
  return File;
}
}  // namespace

TTrimThread::TTrimThread(std::string APath, std::int64_t ATempSize, std::int32_t ASleepMs,
                         std::int32_t AThreadId, bool AFragmented)
    : FPath(std::move(APath)),
      FTempSize(ATempSize),
      FSleepMs(ASleepMs),
      FThreadId(AThreadId),
      FFragmentedTrim(AFragmented) {
  if (FTempSize > 0) {
    FBuffer = plat::AllocPages(static_cast<std::size_t>(FTempSize));
    if (!FBuffer) RaiseOutOfMemory();
  }
}

TTrimThread::~TTrimThread() {
  if (FBuffer) plat::FreePages(FBuffer, static_cast<std::size_t>(FTempSize));
}

std::string TTrimThread::FileName(const std::string& APath, std::int32_t AThreadId) {
  return CombinePath(APath, "trim_" + std::to_string(AThreadId) + ".tmp");
}

void TTrimThread::Execute() {
  const std::string Name = FileName(FPath, FThreadId);
  while (!Terminated() && StopEvent->Wait(0) == plat::TWaitResult::wrTimeout) {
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
  plat::DeleteFile(Name);
}

void TTrimThread::PlainCycle(const std::string& AFileName) {
  plat::TFile File(CreateShared(AFileName));
  if (FTempSize <= 0) RaiseWriteError();
  WriteBlock(File.Handle(), FBuffer, FTempSize);
}

void TTrimThread::FragmentedCycle(const std::string& AFileName) {
  const std::int64_t Length = 4 * FTempSize;
  plat::TFile File(CreateShared(AFileName));
  if (int Error = plat::SetFileLength(File.Handle(), Length)) RaiseOSError(Error);
  // The offset is a signed 32-bit draw.
  if (3 * FTempSize > 0x7FFFFFFF || FTempSize <= 0) RaiseRangeError();
  const auto Offset = static_cast<std::int64_t>(RandomBelow(static_cast<std::uint64_t>(3 * FTempSize)));
  if (int Error = plat::SeekFile(File.Handle(), Offset)) RaiseOSError(Error);
  WriteBlock(File.Handle(), FBuffer, FTempSize);
}
