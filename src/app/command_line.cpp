#include "app/command_line.h"

#include <cstdlib>

#include "base/console.h"
#include "base/errors.h"
#include "base/number.h"
#include "base/version.h"
#include "platform/system.h"
#include "report/steady_state.h"
#include "run/settings.h"
#include "verify/block_stamp.h"

namespace {
// clang-format off
const char* const kOptionNames[] = {
    "-h", "-help", "--help", "-version", "--version", "-mode", "-testpath", "-totalsize", "-flushmode", "-nopreallocate",
    "-keepfiles", "-randomdata", "-maxentropy", "-fragmentedtrim", "-adaptivetrim", "-smartpoll",
    "-nvmelogs", "-telemetrypath", "-direct", "-latencystats", "-watchdog", "-plotpath", "-quiet",
    "-metricsfile", "-jsonpath", "-verify", "-verifyonly", "-trimcheck", "-health", "-passes", "-duration",
    "-passmode", "-idle", "-untilsteady", "-round", "-healthdevice", "-qos", "-qosplotpath", "-qd", "-iosize"};
// clang-format on

// A value that is one of our option names is an empty value that a shell
// dropped (`-totalsize "$SIZE" -keepfiles` with SIZE unset), not a folder,
// a size or a name.
std::string RequireValue(const std::vector<std::string>& AArguments, std::size_t& I,
                         const std::string& AOption) {
  ++I;
  if (I >= AArguments.size()) RaiseException("Missing value after " + AOption);
  const std::string& Value = AArguments[I];
  for (const char* Name : kOptionNames)
    if (AsciiLower(Value) == Name) RaiseException("Missing value after " + AOption);
  return Value;
}

// The options that switch settings on; -maxentropy makes random data too.
struct TSwitchName {
  const char* Option;
  bool* Setting;
  bool* Also;
};
const TSwitchName kSwitchNames[] = {{"-nopreallocate", &NoPreallocate, nullptr},
                                    {"-keepfiles", &KeepFiles, nullptr},
                                    {"-randomdata", &RandomData, nullptr},
                                    {"-maxentropy", &MaxEntropy, &RandomData},
                                    {"-fragmentedtrim", &FragmentedTrim, nullptr},
                                    {"-adaptivetrim", &AdaptiveTrim, nullptr},
                                    {"-smartpoll", &SmartPoll, nullptr},
                                    {"-nvmelogs", &NvmeLogs, nullptr},
                                    {"-direct", &Direct, nullptr},
                                    {"-latencystats", &LatencyStats, nullptr},
                                    {"-watchdog", &Watchdog, nullptr},
                                    {"-quiet", &Quiet, nullptr},
                                    {"-verify", &Verify, nullptr},
                                    {"-verifyonly", &VerifyOnly, nullptr},
                                    {"-trimcheck", &TrimCheck, nullptr},
                                    {"-health", &Health, nullptr},
                                    {"-untilsteady", &UntilSteady, &RepeatedRun}};

// The options whose value is a folder or a file.
struct TPathName {
  const char* Option;
  std::string* Setting;
};
const TPathName kPathNames[] = {{"-testpath", &TestPath},      {"-telemetrypath", &TelemetryPath},
                                {"-plotpath", &PlotPath},      {"-metricsfile", &MetricsPath},
                                {"-jsonpath", &JsonPath},      {"-healthdevice", &HealthDevice},
                                {"-qosplotpath", &QosPlotPath}};

// The options whose run's opening lines are fixed: with only these, no
// "Options:" line.
const char* const kPlainOptions[] = {"-testpath",       "-mode",         "-totalsize",  "-flushmode",
                                     "-nopreallocate",  "-keepfiles",    "-randomdata", "-maxentropy",
                                     "-fragmentedtrim", "-adaptivetrim", "-smartpoll",  "-nvmelogs",
                                     "-telemetrypath"};

bool IsPlainOption(const std::string& AArg) {
  for (const char* Name : kPlainOptions)
    if (AArg == Name) return true;
  return false;
}

// An argument as the "Options:" line shows it: in double quotes when it is
// empty or holds a blank, a control character or a double quote, which is
// doubled there.
std::string ShownArgument(const std::string& AArgument) {
  bool Quoted = AArgument.empty();
  for (const char C : AArgument)
    if (static_cast<unsigned char>(C) <= ' ' || C == '"') Quoted = true;
  if (!Quoted) return AArgument;
  std::string Shown = "\"";
  for (const char C : AArgument) Shown += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Shown + "\"";
}

std::string ShownArguments(const std::vector<std::string>& AArguments) {
  std::string Shown;
  for (const std::string& Argument : AArguments)
    Shown += (Shown.empty() ? "" : " ") + ShownArgument(Argument);
  return Shown;
}

template <class T, std::size_t N>
const T* FindName(const T (&ATable)[N], const std::string& AValue) {
  for (const T& Entry : ATable)
    if (AValue == Entry.Option) return &Entry;
  return nullptr;
}

// The repeated run's options, which take a count, a time or a name; false
// for any other. Each of them makes the run tell its passes.
bool TakePassValue(const std::vector<std::string>& AArguments, std::size_t& I, const std::string& AArg) {
  struct TTimeName {
    const char* Option;
    std::int64_t* Setting;
    const char* Noun;
    bool Zero;  // whether 0 is a value
  };
  static const TTimeName kTimeNames[] = {{"-duration", &DurationSeconds, "duration", false},
                                         {"-idle", &IdleSeconds, "idle", true},
                                         {"-round", &RoundSeconds, "round", false}};
  if (AArg == "-passes") {
    const std::string Value = RequireValue(AArguments, I, AArg);
    if (!ReadInt64(Value, Passes) || Passes < 1 || Passes > kMostPasses)
      RaiseException("Invalid passes: " + AsciiLower(Value));
  } else if (AArg == "-passmode") {
    const std::string Value = AsciiLower(RequireValue(AArguments, I, AArg));
    const TPassModeName* Name = FindName(kPassModeNames, Value);
    if (!Name) RaiseException("Unknown passmode: " + Value);
    PassMode = Name->Mode;
  } else if (const TTimeName* Time = FindName(kTimeNames, AArg)) {
    const std::string Value = RequireValue(AArguments, I, AArg);
    if (!ReadDuration(Value, *Time->Setting) || (*Time->Setting == 0 && !Time->Zero) ||
        *Time->Setting > kMostSeconds)
      RaiseException(std::string("Invalid ") + Time->Noun + ": " + AsciiLower(Value));
  } else {
    return false;
  }
  RepeatedRun = true;
  return true;
}

// -qd and -iosize; false for any other option. Either one writes the big
// file at a queue depth, the other taking its default.
bool TakeQueueValue(const std::vector<std::string>& AArguments, std::size_t& I, const std::string& AArg) {
  if (AArg == "-qd") {
    const std::string Value = RequireValue(AArguments, I, AArg);
    if (!ReadInt64(Value, QueueDepth) || QueueDepth < 1 || QueueDepth > kMostQueueDepth)
      RaiseException("Invalid qd: " + AsciiLower(Value));
    if (IoSize == 0) IoSize = kDefaultIoSize;
  } else if (AArg == "-iosize") {
    const std::string Value = RequireValue(AArguments, I, AArg);
    if (!ReadSize(Value, IoSize) || IoSize < kLeastIoSize || IoSize > kMostIoSize || (IoSize & (IoSize - 1)))
      RaiseException("Invalid iosize: " + AsciiLower(Value));
    if (QueueDepth == 0) QueueDepth = 1;
  } else {
    return false;
  }
  return true;
}

// The options whose value is a name or a size; false for any other.
bool TakeSettingValue(const std::vector<std::string>& AArguments, std::size_t& I, const std::string& AArg) {
  if (AArg == "-mode") {
    const std::string Value = AsciiLower(RequireValue(AArguments, I, AArg));
    const TModeName* Name = FindName(kModeNames, Value);
    if (!Name) RaiseException("Unknown mode: " + Value);
    TestMode = Name->Mode;
  } else if (AArg == "-totalsize") {
    const std::string Value = RequireValue(AArguments, I, AArg);
    // A typo must not turn into a 50 GiB write.
    if (!ReadSize(Value, TotalSize)) RaiseException("Invalid totalsize: " + AsciiLower(Value));
  } else if (AArg == "-flushmode") {
    const std::string Value = AsciiLower(RequireValue(AArguments, I, AArg));
    const TFlushModeName* Name = FindName(kFlushModeNames, Value);
    if (!Name) RaiseException("Unknown flushmode: " + Value);
    FlushMode = Name->Mode;
  } else if (AArg == "-qos") {
    QosText = RequireValue(AArguments, I, AArg);
    if (!ReadQosTargets(QosText, QosTargets)) RaiseException("Invalid qos: " + AsciiLower(QosText));
  } else {
    return false;
  }
  return true;
}
}  // namespace

TParseResult ParseArguments(const std::vector<std::string>& AArguments) {
  if (AArguments.empty()) return TParseResult::prUsage;
  std::string PassesValue;  // as given, for a refusal once every option is known
  bool BeyondPlain = false;
  for (std::size_t I = 0; I < AArguments.size(); ++I) {
    const std::string Arg = AsciiLower(AArguments[I]);
    if (!IsPlainOption(Arg)) BeyondPlain = true;
    if (Arg == "-h" || Arg == "--help" || Arg == "-help") return TParseResult::prUsage;
    if (Arg == "-version" || Arg == "--version") return TParseResult::prVersion;
    if (const TSwitchName* Switch = FindName(kSwitchNames, Arg)) {
      *Switch->Setting = true;
      if (Switch->Also) *Switch->Also = true;
    } else if (const TPathName* Path = FindName(kPathNames, Arg)) {
      *Path->Setting = RequireValue(AArguments, I, Arg);
    } else if (!TakeSettingValue(AArguments, I, Arg) && !TakeQueueValue(AArguments, I, Arg) &&
               !TakePassValue(AArguments, I, Arg)) {
      RaiseException("Unknown parameter: " + Arg);
    }
    if (Arg == "-passes") PassesValue = AsciiLower(AArguments[I]);
  }
  if (!HealthDevice.empty()) Health = true;
  // A run for a time, or until the drive is steady, of nothing would never end.
  if ((DurationSeconds > 0 || UntilSteady) && TotalSize <= 0)
    RaiseException("A repeated run needs a totalsize above 0");
  if (Passes > 1 && TotalSize > kMostPassBytes / Passes) RaiseException("Invalid passes: " + PassesValue);
  // The stamps tell no more passes apart.
  if (Verify && Passes > static_cast<std::int64_t>(kStampPasses))
    RaiseException("Invalid passes: " + PassesValue);
  // The verdict takes the last five rounds of writing time, which the run's time must hold.
  if (UntilSteady && DurationSeconds > 0 && RoundSeconds * TSteadyState::kWindow > DurationSeconds)
    RaiseException("-untilsteady needs five rounds of -round within -duration");
  if (BeyondPlain) OptionsText = ShownArguments(AArguments);
  return TParseResult::prRun;
}

void ParseCommandLine() {
  const TParseResult Result = ParseArguments(plat::ProcessArguments());
  if (Result == TParseResult::prRun) return;
  if (Result == TParseResult::prUsage)
    PrintUsage();
  else
    WriteLine(std::string("Kelvarin ") + kProgramVersion);
  std::exit(ConsoleFlush() == 0 ? 0 : 1);
}

// The usage text's options, one line each.
constexpr const char* kOptionLines[] = {
    "  -totalsize <bytes>      Size of big file (default 50GB)",
    "  -flushmode never|ongb|always",
    "  -nopreallocate          Disable SetLength() to force fragmentation",
    "  -keepfiles              Do not delete test files after run",
    "  -randomdata             Fill buffer with random bytes once",
    "  -maxentropy             Regenerate random buffer every write",
    "  -fragmentedtrim         Use sparse files + random seeks for TRIM",
    "  -adaptivetrim           Spawn extra TRIM threads on high latency",
    "  -smartpoll              Enable SMART poller (stub)",
    "  -nvmelogs               Print NVMe log instructions",
    "  -telemetrypath <file>   Write CSV telemetry",
    "  -direct                 Unbuffered write-through big file",
    "  -latencystats           Print latency percentiles at the end",
    "  -watchdog               Report a write still running after 5 s",
    "  -plotpath <file.svg>    Write an SVG latency chart",
    "  -quiet                  No live status line on the terminal",
    "  -metricsfile <file.prom> Live Prometheus metrics, replaced after every chunk",
    "  -jsonpath <file.json>   Write a JSON summary at the end",
    "  -verify                 Read every block back and check it",
    "  -verifyonly             Check a kept file after a power cut",
    "  -trimcheck              Tell whether freed space reaches the drive as TRIM",
    "  -health                 Read the drive's health once a second",
    "  -passes <n>             Write the big file n times (default 1)",
    "  -duration <time>        Repeat passes for a time: 90s, 30m, 8h, 2d",
    "  -passmode overwrite|recreate  Next pass rewrites the file or creates it anew",
    "  -idle <time>            Pause between passes: no writes, no TRIM",
    "  -untilsteady            Repeat passes until the write rate is steady",
    "  -round <time>           Steady-state round of writing time (default 60s)",
    "  -healthdevice <path>    The drive's NVMe controller, for -health (implies it)",
    "  -qos <op>:p<n>=<time>[,...]  Latency targets, e.g. write:p99.99=5ms,trim_truncate:max=15ms",
    "  -qosplotpath <file.svg> Write an SVG of each operation's latency by percentile",
    "  -qd <n>                 Write the big file with up to n writes in flight (1-256)",
    "  -iosize <bytes>         Size of each of those writes (default 1MB, up to 128MB)",
    "  -version                Print the version and exit",
};

void PrintUsage() {
  const std::string Program = plat::kProgramName;
  const std::string Head[] = {
      "Kelvarin \u2013 NVMe Kelvarin Stress Test",
      std::string("Version ") + kProgramVersion + " \u2013 " + kProgramVersionDate,
      "",
      "Usage:",
      "  " + Program + " -testpath <folder> [options]",
      "",
      "Required:",
      "  -testpath <folder>      Folder on the target drive to test",
      "",
      "Modes:",
      "  -mode safe              Low pressure (default)",
      "  -mode torture           Maximum TRIM pressure",
      "  -mode kc3000            Pattern tuned for KC3000 EIFK31.3 bug",
      "",
      "Options:",
  };
  for (const std::string& Line : Head) WriteLine(Line);
  for (const char* Line : kOptionLines) WriteLine(Line);
  const std::string Examples[] = {
      "",
      "Examples:",
      "  " + Program + " -testpath " + plat::kExampleFolders[0] + " -mode kc3000",
      "  " + Program + " -testpath " + plat::kExampleFolders[1] + " -mode torture -maxentropy",
      "  " + Program + " -testpath " + plat::kExampleFolders[2] + " -nopreallocate -fragmentedtrim",
      "",
  };
  for (const std::string& Line : Examples) WriteLine(Line);
}
