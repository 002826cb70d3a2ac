// The timed write of the big file, chunk by chunk.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "run/modes.h"
#include "run/profile.h"

class TAdaptiveControl;
class TTelemetryWriter;
class TSmartPollThread;
class TRunRecord;
struct TVerifyTrack;
struct TWaitInFlight;

struct TLoopContext {
  const TTestProfile& Profile;
  std::int64_t TotalSize;
  TFlushMode FlushMode;
  bool MaxEntropy;        // refill the buffer before every chunk
  bool LatencyStats;      // the summary after the closing line
  unsigned char* Buffer;  // ChunkSize bytes
  plat::TFileHandle BigFile;
  TAdaptiveControl* Adaptive;   // none without AdaptiveTrim
  TTelemetryWriter* Telemetry;  // none without a telemetry file
  const TSmartPollThread* SmartPoller;
  TRunRecord& Record;
  TWaitInFlight& InFlight;         // published for the watchdog
  TVerifyTrack* Verify = nullptr;  // with -verify: the stamps and the flushes
};

// Writes until TotalSize is reached or a stop is requested, then prints the
// closing average (and with LatencyStats the summary); returns the bytes
// written. A failed write or flush raises "EOSError" at once.
std::int64_t RunWriteLoop(const TLoopContext& AContext);
