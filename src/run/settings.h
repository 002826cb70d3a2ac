// The process-wide settings: written only while the command line is parsed,
// read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "run/modes.h"

inline constexpr std::int64_t kDefaultTotalSize = 0xC80000000LL;  // 50 GiB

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

// Puts every setting back to its default.
void ResetSettings();
