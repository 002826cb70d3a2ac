// The timed write of the big file, chunk by chunk.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "run/profile.h"

class TAdaptiveControl;
class TTelemetryWriter;
class TSmartPollThread;
class TRunRecord;
struct TWriteInFlight;

struct TLoopContext {
  const TTestProfile& Profile;
  const unsigned char* Buffer;  // ChunkSize bytes; refilled with MaxEntropy
  plat::TFileHandle BigFile;
  TAdaptiveControl* Adaptive;   // none without AdaptiveTrim
  TTelemetryWriter* Telemetry;  // none without a telemetry file
  const TSmartPollThread* SmartPoller;
  TRunRecord& Record;
  TWriteInFlight& InFlight;  // published for the watchdog
};

// Writes until TotalSize is reached or a stop is requested, then prints the
// closing average (and with LatencyStats the summary). A failed write raises
// "EOSError" at once.
void RunWriteLoop(const TLoopContext& AContext);
