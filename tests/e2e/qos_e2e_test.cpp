#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "e2e/prometheus_tools.h"
#include "e2e/summary_check.h"
#include "e2e/target.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Latency targets (-qos): their lines after the closing lines, the exit code,
// and the verdict in the JSON summary and the metrics file; the latency
// picture (-qosplotpath).
class QosE2E : public TargetTest {
 protected:
  fs::path Folder() const { return FDir.Path() / "run"; }
  std::string Json() const { return FDir.Sub("summary.json"); }
  std::string Prom() const { return FDir.Sub("kelvarin.prom"); }
  std::vector<std::string> Args(const std::vector<std::string>& AExtra) const {
    std::vector<std::string> Args = {"-testpath",      HostPath(Folder()), "-jsonpath",
                                     HostPath(Json()), "-metricsfile",     HostPath(Prom())};
    Args.insert(Args.end(), AExtra.begin(), AExtra.end());
    return Args;
  }
  double Metric(const std::string& ASeries) const { return SampleValue(ReadFileBytes(Prom()), ASeries); }
  std::string MetSeries(const std::string& ATarget) const {
    // The label as the format escapes it: a Windows path's backslashes doubled.
    std::string Path;
    for (const char C : HostPath(Folder())) Path += C == '\\' ? std::string("\\\\") : std::string(1, C);
    return "kelvarin_qos_met{test_path=\"" + Path + "\",target=\"" + ATarget + "\"}";
  }
  // The lines from the first "QoS:" line on.
  std::vector<std::string> QosLines(const std::string& AOut) const {
    std::vector<std::string> Lines = SplitLinesWithoutStalls(AOut);
    auto First = std::find_if(Lines.begin(), Lines.end(),
                              [](const std::string& ALine) { return ALine.rfind("QoS: ", 0) == 0; });
    return {First, Lines.end()};
  }
};

// A time as the lines show it: three significant digits and a unit.
const std::string kTime = R"([0-9]+([.,][0-9]+)? (us|ms|s))";

TEST_P(QosE2E, MetMissedAndTooFewOperationsGiveTheirLinesExitCodeAndBothFiles) {
  struct TCase {
    std::string Qos;
    std::vector<std::string> Lines;  // regular expressions
    int ExitCode;
    std::string Outcome;
    int RunFinished;
    std::vector<std::pair<std::string, std::string>> Verdicts;  // target, as the JSON gives it
  };
  const TCase Cases[] = {
      {"write:max=3600s",
       {"QoS: write max " + kTime + ", target 3600 s: met"},
       0,
       "finished",
       1,
       {{"write:max=3600s", "met"}}},
      // Letters in any case; a 128 MiB write never takes a microsecond; two
      // chunks are too few for p99.
      {"Write:MAX=3600S,write:p50=1us,write:p99=0.5s",
       {"QoS: write max " + kTime + ", target 3600 s: met",
        "QoS: write p50 " + kTime + ", target 1 us: missed",
        "QoS: write p99 -, target 0[.,]5 s: not enough operations \\(2, needs 100\\)"},
       1,
       "qos_missed",
       5,
       {{"write:max=3600s", "met"},
        {"write:p50=1us", "missed"},
        {"write:p99=0.5s", "not_enough_operations"}}},
  };
  for (const TCase& Case : Cases) {
    const TChildResult Result = Run(Args({"-totalsize", "256M", "-qos", Case.Qos}));
    EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Out;
    // Last, after the closing line.
    const std::vector<std::string> Lines = QosLines(Result.Out);
    ASSERT_EQ(Lines.size(), Case.Lines.size()) << Result.Out;
    for (std::size_t I = 0; I < Lines.size(); ++I)
      EXPECT_TRUE(std::regex_match(Lines[I], std::regex(Case.Lines[I]))) << Lines[I];
    EXPECT_EQ(SplitLinesWithoutStalls(Result.Out)
                  .end()[-static_cast<int>(Lines.size()) - 1]
                  .rfind("Complete. Avg: ", 0),
              0u)
        << Result.Out;
    std::vector<std::string> Check = {Case.Outcome, std::to_string(Case.ExitCode), "--bytes", "268435456"};
    for (const auto& [Target, Verdict] : Case.Verdicts) {
      Check.push_back("--qos");
      Check.push_back(Target + "=" + Verdict);
    }
    EXPECT_EQ(CheckSummary(Json(), Check), "ok\n") << Case.Qos;
    EXPECT_EQ(Metric("kelvarin_run_finished"), Case.RunFinished) << Case.Qos;
    for (const auto& [Target, Verdict] : Case.Verdicts)
      EXPECT_EQ(Metric(MetSeries(Target)), Verdict == "met" ? 1 : 0) << Target;
    EXPECT_EQ(PromtoolVerdict(Prom()), "") << Case.Qos;
  }
}

// A stop leaves the targets judged on what ran: a missed one ranks above the
// stop, in the exit code and in both files.
TEST_P(QosE2E, AfterAStopTheTargetsAreJudgedOnWhatRan) {
  TChild Child(Command(Args({"-mode", "torture", "-totalsize", "64G", "-nopreallocate", "-qos",
                             "write:max=3600s,write:p50=1us"})),
               Options());
  WaitUntilFileHolds(Child, (Folder() / "bigfile.bin").string(), 256u << 20);
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(300);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  const std::vector<std::string> Lines = QosLines(Result.Out);
  ASSERT_EQ(Lines.size(), 2u) << Result.Out;
  EXPECT_TRUE(std::regex_match(Lines[0], std::regex("QoS: write max " + kTime + ", target 3600 s: met")))
      << Lines[0];
  EXPECT_TRUE(std::regex_match(Lines[1], std::regex("QoS: write p50 " + kTime + ", target 1 us: missed")))
      << Lines[1];
  EXPECT_EQ(CheckSummary(Json(), {"qos_missed", "1", "--min-bytes", "268435456", "--qos",
                                  "write:max=3600s=met", "--qos", "write:p50=1us=missed"}),
            "ok\n");
  EXPECT_EQ(Metric("kelvarin_run_finished"), 5);
  EXPECT_EQ(PromtoolVerdict(Prom()), "");
}

// A target that cannot be read is refused before anything is touched.
TEST_P(QosE2E, ATargetThatCannotBeReadIsRefusedAtTheStart) {
  struct TCase {
    std::string Value;
    std::string Line;
  };
  const TCase Cases[] = {
      {"write:p99<5ms", "Exception: Invalid qos: write:p99<5ms"},
      {"write:p99>=5ms", "Exception: Invalid qos: write:p99>=5ms"},
      {"write:p100=5ms", "Exception: Invalid qos: write:p100=5ms"},
      {"write:p0=5ms", "Exception: Invalid qos: write:p0=5ms"},
      {"write:max=5", "Exception: Invalid qos: write:max=5"},
      {"write:max=1h", "Exception: Invalid qos: write:max=1h"},
      {"write:max=-5ms", "Exception: Invalid qos: write:max=-5ms"},
      {"erase:max=5ms", "Exception: Invalid qos: erase:max=5ms"},
      {"write:p99=5ms,", "Exception: Invalid qos: write:p99=5ms,"},
      {"Write:P99=5MS,TRIM:max=1s", "Exception: Invalid qos: write:p99=5ms,trim:max=1s"},
      {"", "Exception: Missing value after -qos"},
  };
  for (const TCase& Case : Cases) {
    const TChildResult Result =
        Run({"-testpath", HostPath(Folder()), "-totalsize", "64M", "-qos", Case.Value, "-jsonpath",
             HostPath(Json()), "-qosplotpath", HostPath(FDir.Path() / "q.svg")});
    EXPECT_EQ(Result.Out, Text({Case.Line})) << Case.Value;
    EXPECT_EQ(Result.ExitCode, 1) << Case.Value;
    EXPECT_FALSE(fs::exists(Folder())) << Case.Value;
    EXPECT_FALSE(fs::exists(Json())) << Case.Value;
    EXPECT_FALSE(fs::exists(FDir.Path() / "q.svg")) << Case.Value;
  }
}

// The picture: well-formed SVG with one curve and one maximum an operation
// that ran, and each target with its verdict.
TEST_P(QosE2E, ThePictureHasACurveForEachOperationThatRanAndTheTargets) {
  const std::string Xmllint = FindProgram("xmllint");
  if (Xmllint.empty()) GTEST_SKIP() << "xmllint is not installed";
  const fs::path Svg = FDir.Path() / "q.svg";
  // The idle pause outlasts the stall monitor's second: the probe runs too.
  const TChildResult Result =
      Run({"-testpath", HostPath(Folder()), "-totalsize", "128M", "-passes", "2", "-idle", "2s", "-qos",
           "write:max=3600s,probe:p99.99=1s", "-qosplotpath", HostPath(Svg)});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  EXPECT_EQ(RunChild({Xmllint, "--noout", Svg.string()}).ExitCode, 0);
  auto XPath = [&](const std::string& AExpression) {
    std::string Out = RunChild({Xmllint, "--xpath", AExpression, Svg.string()}).Out;
    if (!Out.empty() && Out.back() == '\n') Out.pop_back();
    return Out;
  };
  const std::string Ops = XPath("//*[local-name()='path'][@class='curve']/@data-op");
  std::set<std::string> Seen;
  std::smatch Op;
  for (std::string Rest = Ops; std::regex_search(Rest, Op, std::regex(R"(data-op="([a-z_]+)\")"));
       Rest = Op.suffix())
    EXPECT_TRUE(Seen.insert(Op[1]).second) << Ops;
  EXPECT_TRUE(Seen.count("write") && Seen.count("probe")) << Ops;
  EXPECT_EQ(XPath("count(//*[local-name()='circle'][@class='max'])"), std::to_string(Seen.size()));
  EXPECT_EQ(XPath("string(//*[local-name()='g'][@class='target'][1]/@data-target)"), "write:max=3600s");
  EXPECT_EQ(XPath("string(//*[local-name()='g'][@class='target'][1]/@data-met)"), "1");
  EXPECT_EQ(XPath("string(//*[local-name()='g'][@class='target'][2]/@data-target)"), "probe:p99.99=1s");
  EXPECT_EQ(XPath("string(//*[local-name()='g'][@class='target'][2]/@data-met)"), "0");
}

INSTANTIATE_FOR_BOTH_BUILDS(QosE2E);

}  // namespace
