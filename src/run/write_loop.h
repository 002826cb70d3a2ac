// The timed write of the big file, chunk by chunk.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "run/modes.h"
#include "run/profile.h"

class TAdaptiveControl;
class TTelemetryWriter;
class TMetricsWriter;
class TSmartPollThread;
class THealthRecord;
class TRunRecord;
struct TWriteLedger;
struct TWaitInFlight;
struct TStatusFeed;

// Where the loop stands, kept after every chunk and at its end, so that a
// run that fails in the loop still tells what it wrote and over what time.
struct TLoopTotals {
  std::int64_t BytesWritten = 0;
  double Seconds = 0;      // the loop's time to its last chunk, or to its end
  unsigned StopsSeen = 0;  // the stops asked for (StopRequests) when the loop ended
};

struct TLoopContext {
  const TTestProfile& Profile;
  std::int64_t TotalSize;
  TFlushMode FlushMode;
  bool MaxEntropy;        // new random data for every chunk after the first
  bool LatencyStats;      // the summary after the closing line
  unsigned char* Buffer;  // ChunkSize bytes, the first chunk's data
  // With MaxEntropy, ChunkSize bytes more: the next chunk's data is made
  // there while the current chunk is written from the other. Else none.
  unsigned char* Spare;
  plat::TFileHandle BigFile;
  TAdaptiveControl* Adaptive;   // none without AdaptiveTrim
  TTelemetryWriter* Telemetry;  // none without a telemetry file
  TMetricsWriter* Metrics;      // none without a metrics file
  const TSmartPollThread* SmartPoller;
  const THealthRecord* Health;  // with -health and a drive to read; else none
  TRunRecord& Record;
  TWaitInFlight& InFlight;  // published for the watchdog
  TStatusFeed& Progress;    // published for the status line
  TLoopTotals& Written;     // what the loop wrote, and over what time
  TWriteLedger* Verify;     // with -verify: the stamps and the flushes; else none
};

// Writes until TotalSize is reached or a stop is requested, then prints the
// closing average (and with LatencyStats the summary, with Health the drive's
// summary); Written tells what it wrote. A failed write or flush raises
// "EOSError" at once.
void RunWriteLoop(const TLoopContext& AContext);
