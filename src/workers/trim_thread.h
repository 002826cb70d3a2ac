// A TRIM worker: re-creates its file over and over so the file system keeps
// releasing and re-taking space on the drive. A cycle that fails (a full
// disk) is said once and tried again at the worker's pause, at least every
// 100 ms, until it works, which is said too.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/op_latencies.h"
#include "base/page_buffer.h"
#include "platform/files.h"
#include "workers/thread_base.h"

// A TRIM worker's file name: the prefix, its number in decimal, the suffix.
inline constexpr const char* kTrimFilePrefix = "trim_";
inline constexpr const char* kTrimFileSuffix = ".tmp";

class TTrimThread : public TThread {
 public:
  TTrimThread(const plat::TFolder& AFolder, std::int64_t ATempSize, std::int32_t ASleepMs,
              std::int32_t AThreadId, bool AFragmented, plat::TEvent& AStopEvent,
              const std::atomic<bool>* APause = nullptr, std::atomic<std::int64_t>* AWritten = nullptr,
              TOpLatencies* AOpLatencies = nullptr);

  // The worker's file in the test folder for AThreadId: "trim_<id>.tmp".
  static std::string FileName(std::int32_t AThreadId);
  std::int32_t ThreadId() const { return FThreadId; }

 protected:
  void Execute() override;

 private:
  // One file made and written; 0 or the system's error code. A size the
  // worker cannot write at all raises.
  int PlainCycle(const std::string& AFileName);
  int FragmentedCycle(const std::string& AFileName);
  // The create-always open that cuts the previous cycle's file: timed as
  // trim_truncate when it works.
  int CreateTimed(const std::string& AFileName, plat::TFileHandle& AHandle);

  const plat::TFolder& FFolder;
  std::int64_t FTempSize;
  std::int32_t FSleepMs;
  std::int32_t FThreadId;
  bool FFragmentedTrim;
  plat::TEvent& FStopEvent;
  const std::atomic<bool>* FPause;      // while set, no cycle starts; none: never
  std::atomic<std::int64_t>* FWritten;  // the bytes of every cycle written whole; none: not counted
  TOpLatencies* FOpLatencies;           // where the file's operations are timed; none: not timed
  // Zero pages that are only read; the system maps them on demand.
  TPageBuffer FBuffer;
};
