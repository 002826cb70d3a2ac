// The process-wide settings: written only while the command line is parsed,
// read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/qos.h"
#include "run/modes.h"

inline constexpr std::int64_t kDefaultTotalSize = 0xC80000000LL;  // 50 GiB
inline constexpr std::int64_t kDefaultRoundSeconds = 60;

// What the run's clocks and counters hold. A time (-duration, -idle, -round)
// is at most 30 days: in that time a pass of at least one 128 MiB chunk
// overflows the 32-bit pass counter only above 110 GB/s, and every wait in
// 32-bit milliseconds (49 days) holds it. -passes is at most the pass
// counter's 2^31 - 1, and -totalsize times -passes at most 2^62 bytes, so
// the bytes written, whole chunks each pass, stay far below 2^63.
inline constexpr std::int64_t kMostSeconds = 30 * 86400;
inline constexpr std::int64_t kMostPasses = 0x7FFFFFFF;
inline constexpr std::int64_t kMostPassBytes = std::int64_t{1} << 62;

extern std::string TestPath;
extern TTestMode TestMode;
extern std::int64_t TotalSize;
extern TFlushMode FlushMode;
extern bool NoPreallocate;
extern bool KeepFiles;
extern bool RandomData;
extern bool MaxEntropy;
extern bool FragmentedTrim;
extern bool AdaptiveTrim;
extern bool SmartPoll;
extern bool NvmeLogs;
extern std::string TelemetryPath;
extern bool Direct;
extern bool LatencyStats;
extern bool Watchdog;
extern std::string PlotPath;
extern bool Quiet;
extern std::string MetricsPath;
extern std::string JsonPath;
extern bool Verify;
extern bool VerifyOnly;
extern bool TrimCheck;
extern bool Health;
// -healthdevice: the drive's controller as named (it implies Health); empty: found from the folder.
extern std::string HealthDevice;
// -qos as given (empty: none) and its targets, in its order.
extern std::string QosText;
extern std::vector<TQosTarget> QosTargets;
extern std::string QosPlotPath;
// The repeated run: passes over the big file, for a count or a time.
// -passes as given; 0: not given, which is one pass, or no count beside
// -duration or -untilsteady.
extern std::int64_t Passes;
extern std::int64_t DurationSeconds;  // 0: no time limit
extern TPassMode PassMode;
extern std::int64_t IdleSeconds;  // the pause between passes; 0: none
extern bool UntilSteady;
extern std::int64_t RoundSeconds;  // one steady-state round's writing time
// Whether any option of the repeated run was given: only then does the run
// tell its passes, so that a plain run stays as it always was.
extern bool RepeatedRun;
// The big file written at a queue depth: up to QueueDepth writes of IoSize
// bytes in flight; 0 for both: one write call a chunk.
extern std::int64_t QueueDepth;
extern std::int64_t IoSize;
inline constexpr std::int64_t kMostQueueDepth = 256;
inline constexpr std::int64_t kLeastIoSize = 4096;
inline constexpr std::int64_t kMostIoSize = 0x8000000;  // the chunk
inline constexpr std::int64_t kDefaultIoSize = 0x100000;
// The arguments as typed, for the opening lines, when an option beyond those
// whose opening lines are fixed was given; empty otherwise.
extern std::string OptionsText;

// Puts every setting back to its default.
void ResetSettings();
