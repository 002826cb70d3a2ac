#include "app/command_line.h"

#include <cstdlib>

#include "base/console.h"
#include "base/errors.h"
#include "run/settings.h"
#include "platform/system.h"

std::string AsciiLower(std::string AText) {
  for (char& C : AText)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return AText;
}

bool ReadInt64(const std::string& AText, std::int64_t& AValue) {
  std::size_t I = 0;
  const std::size_t N = AText.size();
  while (I < N && AText[I] == ' ') ++I;
  bool Negative = false;
  if (I < N && (AText[I] == '-' || AText[I] == '+')) Negative = AText[I++] == '-';
  bool Hex = false;
  if (I < N && (AText[I] == '$' || AText[I] == 'x' || AText[I] == 'X')) {
    Hex = true;
    ++I;
  } else if (I + 1 < N && AText[I] == '0' && (AText[I + 1] == 'x' || AText[I + 1] == 'X')) {
    Hex = true;
    I += 2;
  }
  if (I >= N) return false;
  std::uint64_t Value = 0;
  if (Hex) {
    int Significant = 0;
    for (; I < N; ++I) {
      const char C = AText[I];
      int Digit;
      if (C >= '0' && C <= '9')
        Digit = C - '0';
      else if (C >= 'a' && C <= 'f')
        Digit = C - 'a' + 10;
      else if (C >= 'A' && C <= 'F')
        Digit = C - 'A' + 10;
      else
        return false;
      if (Significant > 0 || Digit != 0) ++Significant;
      if (Significant > 16) return false;
      Value = Value << 4 | static_cast<std::uint64_t>(Digit);
    }
  } else {
    const std::uint64_t Limit = Negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; I < N; ++I) {
      const char C = AText[I];
      if (C < '0' || C > '9') return false;
      const std::uint64_t Digit = static_cast<std::uint64_t>(C - '0');
      if (Value > (Limit - Digit) / 10) return false;
      Value = Value * 10 + Digit;
    }
  }
  // Two's complement throughout, so a hexadecimal pattern with the top bit set is negative.
  AValue = static_cast<std::int64_t>(Negative ? 0 - Value : Value);
  return true;
}

bool ReadSize(const std::string& AText, std::int64_t& AValue) {
  if (ReadInt64(AText, AValue)) return true;
  std::string Text = AsciiLower(AText);
  if (!Text.empty() && Text.back() == 'b') Text.pop_back();
  if (Text.empty()) return false;
  int Shift;
  switch (Text.back()) {
    case 'k':
      Shift = 10;
      break;
    case 'm':
      Shift = 20;
      break;
    case 'g':
      Shift = 30;
      break;
    case 't':
      Shift = 40;
      break;
    default:
      return false;
  }
  Text.pop_back();
  // Only a decimal number takes a suffix.
  std::size_t First = Text.find_first_not_of(' ');
  if (First == std::string::npos) return false;
  if (Text[First] == '-' || Text[First] == '+') ++First;
  if (First >= Text.size() || Text[First] < '0' || Text[First] > '9') return false;
  if (Text.compare(First, 2, "0x") == 0) return false;
  std::int64_t Number;
  if (!ReadInt64(Text, Number)) return false;
  std::int64_t Scaled;
  if (__builtin_mul_overflow(Number, std::int64_t{1} << Shift, &Scaled)) return false;
  AValue = Scaled;
  return true;
}

namespace {
std::string RequireValue(const std::vector<std::string>& AArguments, std::size_t& I,
                         const std::string& AOption) {
  ++I;
  if (I >= AArguments.size()) RaiseException("Missing value after " + AOption);
  return AArguments[I];
}
}  // namespace

TParseResult ParseArguments(const std::vector<std::string>& AArguments) {
  if (AArguments.empty()) return TParseResult::prUsage;
  for (std::size_t I = 0; I < AArguments.size(); ++I) {
    const std::string Arg = AsciiLower(AArguments[I]);
    if (Arg == "-h" || Arg == "--help" || Arg == "-help") {
      return TParseResult::prUsage;
    } else if (Arg == "-mode") {
      const std::string Value = AsciiLower(RequireValue(AArguments, I, Arg));
      if (Value == "safe")
        TestMode = tmSafe;
      else if (Value == "torture")
        TestMode = tmTorture;
      else if (Value == "kc3000")
        TestMode = tmKC3000;
      else
        RaiseException("Unknown mode: " + Value);
    } else if (Arg == "-testpath") {
      TestPath = RequireValue(AArguments, I, Arg);
    } else if (Arg == "-totalsize") {
      const std::string Value = RequireValue(AArguments, I, Arg);
      // A typo must not turn into a 50 GiB write.
      if (!ReadSize(Value, TotalSize)) RaiseException("Invalid totalsize: " + AsciiLower(Value));
    } else if (Arg == "-flushmode") {
      const std::string Value = AsciiLower(RequireValue(AArguments, I, Arg));
      if (Value == "never")
        FlushMode = flNever;
      else if (Value == "ongb")
        FlushMode = flOnGB;
      else if (Value == "always")
        FlushMode = flAlways;
      else
        RaiseException("Unknown flushmode: " + Value);
    } else if (Arg == "-nopreallocate") {
      NoPreallocate = true;
    } else if (Arg == "-keepfiles") {
      KeepFiles = true;
    } else if (Arg == "-randomdata") {
      RandomData = true;
    } else if (Arg == "-maxentropy") {
      MaxEntropy = true;
      RandomData = true;
    } else if (Arg == "-fragmentedtrim") {
      FragmentedTrim = true;
    } else if (Arg == "-adaptivetrim") {
      AdaptiveTrim = true;
    } else if (Arg == "-smartpoll") {
      SmartPoll = true;
    } else if (Arg == "-nvmelogs") {
      NvmeLogs = true;
    } else if (Arg == "-telemetrypath") {
      TelemetryPath = RequireValue(AArguments, I, Arg);
    } else if (Arg == "-direct") {
      Direct = true;
    } else if (Arg == "-latencystats") {
      LatencyStats = true;
    } else if (Arg == "-watchdog") {
      Watchdog = true;
    } else if (Arg == "-plotpath") {
      PlotPath = RequireValue(AArguments, I, Arg);
    } else {
      RaiseException("Unknown parameter: " + Arg);
    }
  }
  return TParseResult::prRun;
}

void ParseCommandLine() {
  if (ParseArguments(plat::ProcessArguments()) == TParseResult::prUsage) {
    PrintUsage();
    ConsoleFlush();
    std::exit(0);
  }
}

void PrintUsage() {
  const std::string Program = plat::kProgramName;
  const char* const Lines[] = {
      "Kelvarin \u2013 NVMe Kelvarin Stress Test",
      "Version 0.03 \u2013 24 April 2026",
      "",
      "Usage:",
      nullptr,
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
      "",
      "Examples:",
  };
  for (const char* Line : Lines) WriteLine(Line ? Line : "  " + Program + " -testpath <folder> [options]");
  WriteLine("  " + Program + " -testpath " + plat::kExampleFolders[0] + " -mode kc3000");
  WriteLine("  " + Program + " -testpath " + plat::kExampleFolders[1] + " -mode torture -maxentropy");
  WriteLine("  " + Program + " -testpath " + plat::kExampleFolders[2] + " -nopreallocate -fragmentedtrim");
  WriteLine("");
}
