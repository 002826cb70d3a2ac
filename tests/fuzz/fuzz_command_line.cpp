// Fuzzes ParseArguments with arguments cut from the input at NUL bytes and
// line ends. A bad argument may only raise "Exception" with one of the
// parser's own message forms; anything else escapes and ends the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "app/command_line.h"
#include "base/errors.h"
#include "base/number.h"
#include "run/settings.h"

namespace {

[[noreturn]] void Fail(const char* AWhat, const std::string& ADetail = "") {
  std::fprintf(stderr, "fuzz_command_line: %s %s\n", AWhat, ADetail.c_str());
  std::abort();
}

bool StartsWith(const std::string& AText, const std::string& APrefix) {
  return AText.compare(0, APrefix.size(), APrefix) == 0;
}

// Every setting, so that two parses can be compared.
auto SettingsNow() {
  return std::make_tuple(TestPath, TestMode, TotalSize, FlushMode, NoPreallocate, KeepFiles, RandomData,
                         MaxEntropy, FragmentedTrim, AdaptiveTrim, SmartPoll, NvmeLogs, TelemetryPath, Direct,
                         LatencyStats, Watchdog, PlotPath, Quiet, MetricsPath, JsonPath, Verify, VerifyOnly,
                         TrimCheck, Health, Passes, DurationSeconds, PassMode, IdleSeconds, UntilSteady,
                         RoundSeconds, RepeatedRun, OptionsText, HealthDevice, QosText, QosTargets.size(),
                         QosPlotPath, QueueDepth, IoSize);
}

// The outcome of one parse: the result, or the error message.
struct TOutcome {
  bool Raised = false;
  TParseResult Result = TParseResult::prUsage;
  std::string Message;
  decltype(SettingsNow()) Settings;
};

TOutcome Parse(const std::vector<std::string>& AArguments) {
  // Taken before the first parse, while the settings still hold their initial values.
  static const auto kDefaults = SettingsNow();
  TOutcome Outcome;
  ResetSettings();
  if (SettingsNow() != kDefaults) Fail("ResetSettings left a setting changed");
  try {
    Outcome.Result = ParseArguments(AArguments);
  } catch (const EKelvarin& E) {
    if (E.Kind() != "Exception") Fail("unexpected kind", E.Kind() + ": " + E.Message());
    Outcome.Raised = true;
    Outcome.Message = E.Message();
  }
  Outcome.Settings = SettingsNow();
  return Outcome;
}

// The message names the offending word, lowered; it must be one of the arguments.
void CheckMessage(const std::string& AMessage, const std::vector<std::string>& AArguments) {
  static const char* const kNamingWord[] = {
      "Unknown parameter: ", "Unknown mode: ",     "Unknown flushmode: ", "Invalid totalsize: ",
      "Invalid passes: ",    "Invalid duration: ", "Unknown passmode: ",  "Invalid idle: ",
      "Invalid round: ",     "Invalid qos: ",      "Invalid qd: ",        "Invalid iosize: "};
  for (const char* Prefix : kNamingWord) {
    if (!StartsWith(AMessage, Prefix)) continue;
    const std::string Word = AMessage.substr(std::string(Prefix).size());
    for (const std::string& Argument : AArguments)
      if (AsciiLower(Argument) == Word) return;
    Fail("message names no argument:", AMessage);
  }
  const std::string Missing = "Missing value after ";
  if (StartsWith(AMessage, Missing)) {
    // The last word lacks its value, or an option that takes one is followed by an option name.
    static const std::string kValueOptions[] = {
        "-testpath",  "-telemetrypath", "-plotpath", "-metricsfile", "-jsonpath", "-mode",
        "-totalsize", "-flushmode",     "-passes",   "-duration",    "-passmode", "-idle",
        "-round",     "-healthdevice",  "-qos",      "-qosplotpath", "-qd",       "-iosize"};
    const std::string Option = AMessage.substr(Missing.size());
    if (!AArguments.empty() && AsciiLower(AArguments.back()) == Option) return;
    for (std::size_t I = 0; I + 1 < AArguments.size(); ++I) {
      const std::string Next = AsciiLower(AArguments[I + 1]);
      if (AsciiLower(AArguments[I]) == Option && !Next.empty() && Next[0] == '-' &&
          std::find(std::begin(kValueOptions), std::end(kValueOptions), Option) != std::end(kValueOptions))
        return;
    }
    Fail("missing value reported for a word that has one:", AMessage);
  }
  // A repeated run of no size would never end, whatever the words.
  if (AMessage == "A repeated run needs a totalsize above 0") return;
  Fail("unexpected message:", AMessage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  std::vector<std::string> Arguments;
  if (ASize > 0) {
    std::string Word;
    for (std::size_t I = 0; I < ASize; ++I) {
      const char C = static_cast<char>(AData[I]);
      if (C == '\0' || C == '\n') {
        Arguments.push_back(Word);
        Word.clear();
      } else {
        Word += C;
      }
    }
    Arguments.push_back(Word);
  }

  const TOutcome First = Parse(Arguments);
  if (First.Raised) CheckMessage(First.Message, Arguments);
  if (!First.Raised && First.Result == TParseResult::prRun) {
    if (TestMode > tmKC3000) Fail("mode out of range");
    if (FlushMode > flAlways) Fail("flush mode out of range");
    if (MaxEntropy && !RandomData) Fail("-maxentropy without random data");
    if (PassMode > pmRecreate) Fail("pass mode out of range");
    if ((DurationSeconds > 0 || UntilSteady) && TotalSize <= 0) Fail("a repeated run of no size");
    // Arguments that need no quotes are shown as they came, one blank apart.
    std::string Joined;
    bool Plain = true;
    for (const std::string& Argument : Arguments) {
      Joined += (Joined.empty() ? "" : " ") + Argument;
      if (Argument.empty()) Plain = false;
      for (const char C : Argument)
        if (static_cast<unsigned char>(C) <= ' ' || C == '"') Plain = false;
    }
    if (!OptionsText.empty() && Plain && OptionsText != Joined) Fail("options line differs:", OptionsText);
  }

  // The parse depends on nothing but its arguments.
  const TOutcome Second = Parse(Arguments);
  if (Second.Raised != First.Raised || Second.Result != First.Result || Second.Message != First.Message ||
      Second.Settings != First.Settings)
    Fail("second parse differs");
  return 0;
}
