#include "run/settings.h"

std::string TestPath;
TTestMode TestMode = tmSafe;
std::int64_t TotalSize = kDefaultTotalSize;
TFlushMode FlushMode = flOnGB;
bool NoPreallocate = false;
bool KeepFiles = false;
bool RandomData = false;
bool MaxEntropy = false;
bool FragmentedTrim = false;
bool AdaptiveTrim = false;
bool SmartPoll = false;
bool NvmeLogs = false;
std::string TelemetryPath;
bool Direct = false;
bool LatencyStats = false;
bool Watchdog = false;
std::string PlotPath;
bool Quiet = false;
std::string MetricsPath;
std::string JsonPath;
bool Verify = false;
bool VerifyOnly = false;
bool TrimCheck = false;
bool Health = false;

void ResetSettings() {
  TestPath.clear();
  TestMode = tmSafe;
  TotalSize = kDefaultTotalSize;
  FlushMode = flOnGB;
  NoPreallocate = KeepFiles = RandomData = MaxEntropy = false;
  FragmentedTrim = AdaptiveTrim = SmartPoll = NvmeLogs = false;
  TelemetryPath.clear();
  Direct = LatencyStats = Watchdog = false;
  PlotPath.clear();
  Quiet = false;
  MetricsPath.clear();
  JsonPath.clear();
  Verify = VerifyOnly = false;
  TrimCheck = Health = false;
}
