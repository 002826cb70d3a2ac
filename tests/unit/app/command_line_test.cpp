#include "app/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/errors.h"
#include "run/settings.h"
#include "support/run_capture.h"

namespace {

struct TParseCase {
  std::vector<std::string> Args;
  std::string Error;  // empty: parses
  std::function<bool()> Check;
  TParseResult Result = TParseResult::prRun;  // when it parses
};

class ParseArgumentsTest : public testing::TestWithParam<TParseCase> {
 protected:
  TRunFixtureState FState;
};

TEST_P(ParseArgumentsTest, SetsTheSettingsOrFails) {
  const TParseCase& Case = GetParam();
  if (!Case.Error.empty()) {
    try {
      ParseArguments(Case.Args);
      FAIL() << "no error";
    } catch (const EKelvarin& E) {
      EXPECT_EQ(E.Kind(), "Exception");
      EXPECT_EQ(E.Message(), Case.Error);
    }
    return;
  }
  EXPECT_EQ(ParseArguments(Case.Args), Case.Result);
  if (Case.Check) {
    EXPECT_TRUE(Case.Check());
  }
}

using V = std::vector<std::string>;
INSTANTIATE_TEST_SUITE_P(
    Table, ParseArgumentsTest,
    testing::Values(
        TParseCase{V{}, "", nullptr, TParseResult::prUsage},
        TParseCase{V{"-h"}, "", nullptr, TParseResult::prUsage},
        TParseCase{V{"-H"}, "", nullptr, TParseResult::prUsage},
        TParseCase{V{"--HELP"}, "", nullptr, TParseResult::prUsage},
        TParseCase{V{"-Help"}, "", nullptr, TParseResult::prUsage},
        TParseCase{V{"-h", "-foo"}, "", nullptr, TParseResult::prUsage},
        TParseCase{V{"-foo", "-h"}, "Unknown parameter: -foo"},
        TParseCase{V{"--Version", "-foo"}, "", nullptr, TParseResult::prVersion},
        TParseCase{V{"-totalsize", "-keepfiles"}, "Missing value after -totalsize"},
        TParseCase{V{"-TestPath"}, "Missing value after -testpath"},
        TParseCase{V{"-mode", "safe", "-TELEMETRYPATH"}, "Missing value after -telemetrypath"},
        TParseCase{V{"-MODE", "Torture"}, "", [] { return TestMode == tmTorture; }},
        TParseCase{V{"-mode", "KC3000"}, "", [] { return TestMode == tmKC3000; }},
        TParseCase{V{"-Mode", "FAST"}, "Unknown mode: fast"},
        TParseCase{V{"-flushmode", "Sometimes"}, "Unknown flushmode: sometimes"},
        TParseCase{V{"-flushmode", "ALWAYS"}, "", [] { return FlushMode == flAlways; }},
        TParseCase{V{"-flushmode", "never"}, "", [] { return FlushMode == flNever; }},
        TParseCase{V{"D:\\Test"}, "Unknown parameter: d:\\test"},
        TParseCase{V{"\xC3\x84:\\TEST"}, "Unknown parameter: \xC3\x84:\\test"},
        TParseCase{V{"-mode=safe"}, "Unknown parameter: -mode=safe"},
        TParseCase{V{"-testpath", "D:\\Stress\\Run1"}, "", [] { return TestPath == "D:\\Stress\\Run1"; }},
        // An option name where a path belongs is an empty value that a shell dropped.
        TParseCase{V{"-testpath", "-keepfiles"}, "Missing value after -testpath"},
        TParseCase{V{"-testpath", "X", "-telemetrypath", "-Mode", "safe"},
                   "Missing value after -telemetrypath"},
        TParseCase{V{"-plotpath", "--HELP"}, "Missing value after -plotpath"},
        TParseCase{V{"-MetricsFile", "k.prom", "-JSONPATH", "s.json"}, "",
                   [] { return MetricsPath == "k.prom" && JsonPath == "s.json"; }},
        TParseCase{V{"-metricsfile", "-jsonpath", "s.json"}, "Missing value after -metricsfile"},
        TParseCase{V{"-jsonpath", "-MetricsFile"}, "Missing value after -jsonpath"},
        TParseCase{V{"-metricsfile"}, "Missing value after -metricsfile"},
        TParseCase{V{"-testpath", "-stress"}, "", [] { return TestPath == "-stress"; }},
        TParseCase{V{"-testpath", "A", "-testpath", "B"}, "", [] { return TestPath == "B"; }},
        TParseCase{V{"-totalsize", "$40000000"}, "", [] { return TotalSize == 1073741824; }},
        TParseCase{V{"-totalsize", "-5"}, "", [] { return TotalSize == -5; }},
        TParseCase{V{"-totalsize", "50GB"}, "", [] { return TotalSize == 50LL << 30; }},
        TParseCase{V{"-totalsize", "1E9"}, "Invalid totalsize: 1e9"},
        TParseCase{V{"-Passes", "5"}, "", [] { return Passes == 5 && RepeatedRun; }},
        TParseCase{V{"-passes", "0"}, "Invalid passes: 0"},
        TParseCase{V{"-passes", "x"}, "Invalid passes: x"},
        // -verify's stamps tell 2^24 passes apart.
        TParseCase{V{"-passes", "16777217", "-verify"}, "Invalid passes: 16777217"},
        TParseCase{V{"-Verify", "-passes", "2", "-PASSES", "0X1000001"}, "Invalid passes: 0x1000001"},
        TParseCase{V{"-passes", "16777216", "-verify"}, "", [] { return Passes == 16777216 && Verify; }},
        TParseCase{V{"-duration", "8h", "-passmode", "Recreate"}, "",
                   [] { return DurationSeconds == 28800 && PassMode == pmRecreate && Passes == 0; }},
        TParseCase{V{"-duration", "8w"}, "Invalid duration: 8w"},
        TParseCase{V{"-Duration", "1H30M", "-idle", "0:00:00", "-round", "1.5m"}, "",
                   [] { return DurationSeconds == 5400 && IdleSeconds == 0 && RoundSeconds == 90; }},
        TParseCase{V{"-duration", "0:00:00"}, "Invalid duration: 0:00:00"},
        TParseCase{V{"-idle", "0.5S"}, "Invalid idle: 0.5s"},
        TParseCase{V{"-round", "30M1H"}, "Invalid round: 30m1h"},
        TParseCase{V{"-totalsize", "4GiB"}, "", [] { return TotalSize == 4LL << 30; }},
        TParseCase{V{"-totalsize", "4Gi"}, "Invalid totalsize: 4gi"},
        TParseCase{V{"-passmode", "twice"}, "Unknown passmode: twice"},
        TParseCase{V{"-idle", "25"}, "", [] { return IdleSeconds == 25 && RepeatedRun; }},
        TParseCase{V{"-idle", "0"}, "", [] { return IdleSeconds == 0; }},
        TParseCase{V{"-round", "0"}, "Invalid round: 0"},
        TParseCase{V{"-round", "10s", "-untilsteady"}, "",
                   [] { return RoundSeconds == 10 && UntilSteady && RepeatedRun; }},
        TParseCase{V{"-totalsize", "0", "-duration", "1m"}, "A repeated run needs a totalsize above 0"},
        TParseCase{V{"-untilsteady", "-totalsize", "-1"}, "A repeated run needs a totalsize above 0"},
        TParseCase{V{"-totalsize", "0", "-passes", "3"}, "", [] { return Passes == 3; }},
        // What the run's clocks and counters hold: 30 days of time, 2^31 - 1 passes, 2^62 bytes in all.
        TParseCase{V{"-duration", "9223372036854775807s"}, "Invalid duration: 9223372036854775807s"},
        TParseCase{V{"-duration", "30D"}, "", [] { return DurationSeconds == 2592000; }},
        TParseCase{V{"-duration", "2592001"}, "Invalid duration: 2592001"},
        TParseCase{V{"-idle", "720h"}, "", [] { return IdleSeconds == 2592000; }},
        TParseCase{V{"-idle", "721h"}, "Invalid idle: 721h"},
        TParseCase{V{"-round", "43201m"}, "Invalid round: 43201m"},
        TParseCase{V{"-passes", "2147483647", "-totalsize", "0"}, "", [] { return Passes == 2147483647; }},
        TParseCase{V{"-passes", "2147483648"}, "Invalid passes: 2147483648"},
        TParseCase{V{"-passes", "9223372036854775807"}, "Invalid passes: 9223372036854775807"},
        TParseCase{V{"-totalsize", "1T", "-passes", "4194304"}, "", [] { return Passes == 4194304; }},
        TParseCase{V{"-Passes", "0X400001", "-totalsize", "1T"}, "Invalid passes: 0x400001"},
        TParseCase{V{"-totalsize", "1T", "-passes", "4194305", "-totalsize", "1G"}, "",
                   [] { return Passes == 4194305; }},
        TParseCase{V{"-passes", "1", "-totalsize", "9223372036854775807"}, "",
                   [] { return TotalSize == INT64_MAX; }},
        // Five rounds of writing time must fit in the run's time for a verdict.
        TParseCase{V{"-untilsteady", "-duration", "4m"}, "-untilsteady needs five rounds of -round within -duration"},
        TParseCase{V{"-duration", "5m", "-untilsteady"}, "", [] { return UntilSteady && DurationSeconds == 300; }},
        TParseCase{V{"-round", "10s", "-duration", "49s", "-untilsteady"},
                   "-untilsteady needs five rounds of -round within -duration"},
        TParseCase{V{"-round", "10s", "-duration", "50s", "-untilsteady"}, "", [] { return RoundSeconds == 10; }},
        TParseCase{V{"-duration", "4m"}, "", [] { return !UntilSteady && DurationSeconds == 240; }},
        TParseCase{V{"-keepfiles"}, "", [] { return !RepeatedRun && Passes == 0 && RoundSeconds == 60; }},
        TParseCase{V{"-totalsize", "9223372036854775808"}, "Invalid totalsize: 9223372036854775808"},
        TParseCase{V{"-totalsize", "12 "}, "Invalid totalsize: 12 "},
        TParseCase{V{"-totalsize", "1073741824", "-totalsize", "ABC"}, "Invalid totalsize: abc"},
        TParseCase{V{"-maxentropy"}, "", [] { return MaxEntropy && RandomData; }},
        TParseCase{V{"-randomdata"}, "", [] { return RandomData && !MaxEntropy; }},
        TParseCase{V{"-telemetrypath", "T.csv"}, "", [] { return TelemetryPath == "T.csv"; }},
        TParseCase{V{"-Quiet"}, "", [] { return Quiet; }},
        TParseCase{V{"-Verify"}, "", [] { return Verify && !VerifyOnly; }},
        TParseCase{V{"-VERIFYONLY"}, "", [] { return VerifyOnly && !Verify; }},
        TParseCase{V{"-testpath", "-verifyonly"}, "Missing value after -testpath"},
        TParseCase{V{"-TrimCheck"}, "", [] { return TrimCheck; }},
        TParseCase{V{"-Health"}, "", [] { return Health && !SmartPoll; }},
        // -qos keeps its text as given and its targets in order; the last given counts.
        TParseCase{V{"-QOS", "Write:P99.99=5MS,trim_truncate:max=15ms", "-qosplotpath", "Q.svg"}, "",
                   [] {
                     return QosText == "Write:P99.99=5MS,trim_truncate:max=15ms" && QosTargets.size() == 2 &&
                            QosTargets[0].LimitNs == 5000000 && QosTargets[1].Max && QosPlotPath == "Q.svg";
                   }},
        TParseCase{V{"-qos", "write:max=1s", "-qos", "flush:p50=2ms"}, "",
                   [] { return QosTargets.size() == 1 && QosTargets[0].Op == TOpKind::okFlush; }},
        TParseCase{V{"-qos", "write:max=1s", "-qos", "Write:Max<1s"}, "Invalid qos: write:max<1s"},
        TParseCase{V{"-qos", "-qosplotpath"}, "Missing value after -qos"},
        // -qd takes 1 MiB writes unless told; -iosize alone is one write in flight.
        TParseCase{V{"-QD", "32"}, "", [] { return QueueDepth == 32 && IoSize == 1048576; }},
        TParseCase{V{"-iosize", "64K"}, "", [] { return QueueDepth == 1 && IoSize == 65536; }},
        TParseCase{V{"-iosize", "4KiB", "-qd", "256"}, "", [] { return QueueDepth == 256 && IoSize == 4096; }},
        TParseCase{V{"-qd", "1", "-IOSIZE", "128M"}, "", [] { return QueueDepth == 1 && IoSize == 134217728; }},
        TParseCase{V{"-iosize", "$1000"}, "", [] { return IoSize == 4096; }},
        TParseCase{V{"-qd", "0"}, "Invalid qd: 0"},
        TParseCase{V{"-qd", "257"}, "Invalid qd: 257"},
        TParseCase{V{"-qd", "-1"}, "Invalid qd: -1"},
        TParseCase{V{"-qd", "8K"}, "Invalid qd: 8k"},
        TParseCase{V{"-qd", "Many"}, "Invalid qd: many"},
        TParseCase{V{"-qd"}, "Missing value after -qd"},
        TParseCase{V{"-iosize", "2K"}, "Invalid iosize: 2k"},
        TParseCase{V{"-iosize", "96K"}, "Invalid iosize: 96k"},
        TParseCase{V{"-iosize", "256M"}, "Invalid iosize: 256m"},
        TParseCase{V{"-iosize", "0"}, "Invalid iosize: 0"},
        TParseCase{V{"-iosize", "-4096"}, "Invalid iosize: -4096"},
        TParseCase{V{"-iosize", "1X"}, "Invalid iosize: 1x"},
        TParseCase{V{"-iosize", "-qd", "4"}, "Missing value after -iosize"},
        TParseCase{
            V{"-NoPreallocate", "-keepfiles", "-fragmentedtrim", "-adaptivetrim", "-smartpoll", "-nvmelogs"},
            "",
            [] {
              return NoPreallocate && KeepFiles && FragmentedTrim && AdaptiveTrim && SmartPoll && NvmeLogs &&
                     !RandomData;
            }},
        TParseCase{V{"-testpath", "x"}, "", [] {
                     return TestMode == tmSafe && TotalSize == 53687091200LL && FlushMode == flOnGB &&
                            !KeepFiles && TelemetryPath.empty() && !Quiet && MetricsPath.empty() &&
                            JsonPath.empty() && !Verify && !VerifyOnly && !TrimCheck && !Health &&
                            QueueDepth == 0 && IoSize == 0;
                   }}));

struct TOptionsCase {
  std::vector<std::string> Args;
  std::string Shown;  // empty: no "Options:" line
};

class OptionsTextTest : public testing::TestWithParam<TOptionsCase> {
 protected:
  TRunFixtureState FState;
};

// Only a run given an option beyond those its opening lines tell shows its
// arguments, all of them as typed.
TEST_P(OptionsTextTest, ShowsTheArgumentsAsTyped) {
  ASSERT_EQ(ParseArguments(GetParam().Args), TParseResult::prRun);
  EXPECT_EQ(OptionsText, GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionsTextTest,
    testing::Values(
        TOptionsCase{V{"-testpath", "X", "-totalsize", "400G", "-keepfiles"}, ""},
        TOptionsCase{V{"-TestPath", "X", "-MODE", "torture", "-flushmode", "never", "-nopreallocate",
                       "-randomdata", "-maxentropy", "-fragmentedtrim", "-adaptivetrim", "-smartpoll",
                       "-nvmelogs", "-telemetrypath", "t.csv"},
                     ""},
        // A value that looks like an option is still a value.
        TOptionsCase{V{"-testpath", "-stress"}, ""},
        TOptionsCase{V{"-testpath", "D:\\kel", "-totalsize", "400G", "-Direct", "-passes", "3", "-idle",
                       "25s", "-jsonpath", "run.json"},
                     "-testpath D:\\kel -totalsize 400G -Direct -passes 3 -idle 25s -jsonpath run.json"},
        TOptionsCase{V{"-testpath", "D:\\my kel\\", "-quiet"}, "-testpath \"D:\\my kel\\\" -quiet"},
        TOptionsCase{V{"-quiet", "-testpath", "a\"b", "-jsonpath", "", "-plotpath", "c\td"},
                     "-quiet -testpath \"a\"\"b\" -jsonpath \"\" -plotpath \"c\td\""},
        TOptionsCase{V{"-testpath", "x", "-VerifyOnly"}, "-testpath x -VerifyOnly"}));

TEST(FlushModeNameTest, NamesEveryValue) {
  EXPECT_STREQ(FlushModeName(0), "Never");
  EXPECT_STREQ(FlushModeName(1), "OnGB");
  EXPECT_STREQ(FlushModeName(2), "Always");
  EXPECT_STREQ(FlushModeName(3), "Unknown");
}

}  // namespace
