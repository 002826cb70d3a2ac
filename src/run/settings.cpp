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
std::string HealthDevice;
std::int64_t Passes = 0;
std::int64_t DurationSeconds = 0;
TPassMode PassMode = pmOverwrite;
std::int64_t IdleSeconds = 0;
bool UntilSteady = false;
std::int64_t RoundSeconds = kDefaultRoundSeconds;
bool RepeatedRun = false;
std::string OptionsText;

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
  HealthDevice.clear();
  Passes = 0;
  DurationSeconds = IdleSeconds = 0;
  PassMode = pmOverwrite;
  UntilSteady = RepeatedRun = false;
  RoundSeconds = kDefaultRoundSeconds;
  OptionsText.clear();
}
