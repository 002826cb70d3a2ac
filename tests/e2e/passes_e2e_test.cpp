#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "e2e/prometheus_tools.h"
#include "e2e/summary_check.h"
#include "e2e/target.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char* const kPassLine = R"(Pass \d: 0\.25 GB in 0:00:\d\d, \d+ MB/s, slowest chunk \d+ms)";

class PassesE2E : public TargetTest {
 protected:
  fs::path FolderPath() const { return FDir.Path() / "run"; }
  std::string Folder() const { return HostPath(FolderPath()); }
  std::string Json() const { return FDir.Sub("summary.json"); }
  std::string Prom() const { return FDir.Sub("kelvarin.prom"); }
  // The run's arguments, with its summary and its metrics file.
  std::vector<std::string> Arguments(const std::vector<std::string>& AExtra) const {
    std::vector<std::string> Args = {"-testpath",      Folder(),       "-jsonpath",
                                     HostPath(Json()), "-metricsfile", HostPath(Prom())};
    Args.insert(Args.end(), AExtra.begin(), AExtra.end());
    return Args;
  }
  std::vector<std::string> Args(const std::vector<std::string>& AExtra) const {
    return Command(Arguments(AExtra));
  }
  double Metric(const std::string& AName) const { return SampleValue(ReadFileBytes(Prom()), AName); }
  // The lines without those that the machine's own speed may add: stalls,
  // and the write cliffs of a page cache filling, with the closing line that
  // tells them (SustainedE2E tests those).
  std::vector<std::string> Lines(const std::string& AOut) const {
    std::vector<std::string> Kept = SplitLinesWithoutStalls(AOut);
    std::erase_if(Kept, [](const std::string& ALine) {
      return ALine.rfind("[CLIFF] ", 0) == 0 || ALine.rfind("Cache: ", 0) == 0;
    });
    return Kept;
  }

  void ExpectLines(const std::vector<std::string>& ALines, const std::vector<std::string>& APatterns) {
    ASSERT_EQ(ALines.size(), APatterns.size()) << testing::PrintToString(ALines);
    for (std::size_t I = 0; I < ALines.size(); ++I)
      EXPECT_TRUE(std::regex_match(ALines[I], std::regex(APatterns[I])))
          << ALines[I] << " !~ " << APatterns[I];
  }
  static std::string Quote(const std::string& AText) {
    return std::regex_replace(AText, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  }
  // The opening lines of a run of Args(AExtra), with its options as typed.
  std::vector<std::string> Opening(const std::vector<std::string>& AExtra) const {
    std::string Shown = "Options:";
    for (const std::string& Argument : Arguments(AExtra)) Shown += " " + Argument;
    return {Quote("Safe: Low pressure. 1x TRIM thread. Prealloc."), Quote("Path: " + Folder()),
            Quote("Flush: OnGB | Adaptive: False | SMART: False | NVMeLogs: False"), Quote(Shown),
            Quote("Pre-allocating 0 GB...")};
  }
  // Waits until the metrics file says the run is in APhase; false when the
  // run ended first.
  bool WaitForPhase(TChild& AChild, double APhase) {
    while (AChild.Running()) {
      if (Metric("kelvarin_phase") == APhase) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

struct TPassModeCase {
  const char* Mode;
  std::vector<std::string> BetweenPasses;  // after each "[PASS] n of 3"
};

TEST_P(PassesE2E, ThreePassesOverwriteOrRecreateTheBigFileAndTellEachPass) {
  const std::vector<TPassModeCase> Cases = {
      {"overwrite", {}},
      {"recreate", {R"(\[PASS\] Deleting bigfile\.bin took \d+ms)", Quote("Pre-allocating 0 GB...")}}};
  for (const TPassModeCase& Case : Cases) {
    SCOPED_TRACE(Case.Mode);
    const std::vector<std::string> Extra = {"-totalsize", "256M",    "-passes",   "3",
                                            "-passmode",  Case.Mode, "-keepfiles"};
    const TChildResult Result = RunChild(Args(Extra), Options(), 300);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
    std::vector<std::string> Patterns = Opening(Extra);
    for (int Pass = 1; Pass <= 3; ++Pass) {
      if (Pass > 1) {
        Patterns.push_back(Quote("[PASS] " + std::to_string(Pass) + " of 3"));
        Patterns.insert(Patterns.end(), Case.BetweenPasses.begin(), Case.BetweenPasses.end());
      }
      Patterns.push_back(kPassLine);
    }
    Patterns.push_back(R"(Complete\. Avg: \d+\.\d\d MB/s)");
    Patterns.push_back(Quote("Files kept: " + Folder()));
    ExpectLines(this->Lines(Result.Out), Patterns);
    // One file of one pass's size, whichever way the passes met it.
    std::set<std::string> Left;
    for (const auto& Entry : fs::directory_iterator(FolderPath()))
      Left.insert(Entry.path().filename().string());
    EXPECT_EQ(Left, std::set<std::string>{"bigfile.bin"});
    EXPECT_EQ(fs::file_size(FolderPath() / "bigfile.bin"), 256u << 20);
    EXPECT_TRUE(FileIsAllZeros((FolderPath() / "bigfile.bin").string()));
    EXPECT_EQ(
        CheckSummary(Json(), {"finished", "0", "--passes", "3", "--bytes", std::to_string(3 * (256 << 20))}),
        "ok\n");
    EXPECT_EQ(Metric("kelvarin_pass"), 3);
    EXPECT_EQ(Metric("kelvarin_passes_target"), 3);
    EXPECT_EQ(Metric("kelvarin_phase"), 0);
    EXPECT_EQ(Metric("kelvarin_run_finished"), 1);
    EXPECT_EQ(PromtoolVerdict(Prom()), "");
  }
}

// The chart marks each idle pause and each deletion where it was, at the
// start of the pass that followed, with its length as the loop measured it.
TEST_P(PassesE2E, TheChartMarksEachIdlePauseAndDeletionBetweenThePasses) {
  const std::string Svg = FDir.Sub("chart.svg");
  const TChildResult Result = RunChild(Args({"-totalsize", "256M", "-passes", "3", "-passmode", "recreate",
                                             "-idle", "1s", "-plotpath", HostPath(Svg)}),
                                       Options(), 300);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  std::vector<std::string> Deletions;
  const std::regex Deleting(R"(\[PASS\] Deleting bigfile\.bin took (\d+)ms)");
  std::smatch Match;
  for (const std::string& Line : Lines(Result.Out))
    if (std::regex_match(Line, Match, Deleting)) Deletions.push_back(Match[1]);
  ASSERT_EQ(Deletions.size(), 2u) << Result.Out;
  const std::string Chart = ReadFileBytes(Svg);
  for (int Pass = 2; Pass <= 3; ++Pass) {
    const std::string At =
        " before pass " + std::to_string(Pass) + ", at " + (Pass == 2 ? "0.25" : "0.5") + " GB";
    EXPECT_NE(Chart.find("<g class=\"idle\">\n<title>Idle 1 s" + At + "</title>"), std::string::npos) << At;
    EXPECT_NE(Chart.find("<g class=\"deletion\">\n<title>Deleting the file took " + Deletions[Pass - 2] +
                         " ms" + At + "</title>"),
              std::string::npos)
        << At;
  }
  EXPECT_NE(Chart.find("Idle pause before a pass"), std::string::npos);
  EXPECT_NE(Chart.find("File deleted before a pass"), std::string::npos);
}

TEST_P(PassesE2E, ADurationEndsTheRunAfterTheChunkInFlightAndTheRunFinishes) {
  const std::vector<std::string> Extra = {"-totalsize", "256M", "-duration", "2s"};
  const TChildResult Result = RunChild(Args(Extra), Options(), 300);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = this->Lines(Result.Out);
  ASSERT_GE(Lines.size(), 7u) << Result.Out;
  ExpectLines({Lines.begin(), Lines.begin() + 5}, Opening(Extra));
  EXPECT_TRUE(std::regex_match(Lines.back(), std::regex(R"(Complete\. Avg: \d+\.\d\d MB/s)"))) << Result.Out;
  // Every pass that began says so, with the run's time; the last one, cut
  // short by the time, still ends with its line.
  int Passes = 0;
  for (std::size_t I = 5; I + 1 < Lines.size(); ++I) {
    if (Lines[I].rfind("Pass ", 0) == 0) {
      ++Passes;
      EXPECT_TRUE(std::regex_match(
          Lines[I], std::regex(R"(Pass \d+: 0\.\d\d GB in 0:00:0\d, \d+ MB/s, slowest chunk \d+ms)")))
          << Lines[I];
    } else {
      EXPECT_TRUE(std::regex_match(
          Lines[I], std::regex(Quote("[PASS] " + std::to_string(Passes + 1)) + R"(, 0:00:0[01] of 0:00:02)")))
          << Lines[I];
    }
  }
  EXPECT_GE(Passes, 1);
  EXPECT_EQ(Lines[Lines.size() - 2].rfind("Pass " + std::to_string(Passes) + ": ", 0), 0u) << Result.Out;
  EXPECT_EQ(CheckSummary(Json(), {"finished", "0", "--passes", std::to_string(Passes)}), "ok\n");
  EXPECT_EQ(Metric("kelvarin_passes_target"), 0);
  EXPECT_EQ(Metric("kelvarin_run_finished"), 1);
}

// The idle pause rests the drive between passes: the metrics file says so,
// and stays fresh while no chunk is written; a Ctrl+C in the pause ends the
// run with its closing lines and no pass after it.
TEST_P(PassesE2E, CtrlCInAnIdlePauseEndsTheRunWithItsClosingLines) {
  TChildOptions Options = this->Options();
  Options.StdoutPath = FDir.Sub("out.txt");
  const std::vector<std::string> Extra = {"-totalsize", "256M", "-passes", "2", "-idle", "10m", "-keepfiles"};
  TChild Child(Args(Extra), Options);
  ASSERT_TRUE(WaitForPhase(Child, 2)) << ReadFileBytes(FDir.Sub("out.txt"));
  // Two refreshes of the file while no chunk is written; between them the
  // paused TRIM worker makes no file anew.
  const fs::path Trim = FolderPath() / "trim_0.tmp";
  std::error_code Ignored;
  fs::file_time_type TrimWritten;
  for (int Refresh = 0; Refresh < 2; ++Refresh) {
    const double Before = Metric("kelvarin_last_update_time_seconds");
    while (Child.Running() && !(Metric("kelvarin_last_update_time_seconds") > Before))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Refresh == 0) TrimWritten = fs::last_write_time(Trim, Ignored);
  }
  EXPECT_EQ(fs::last_write_time(Trim, Ignored), TrimWritten);
  EXPECT_EQ(Metric("kelvarin_phase"), 2);
  EXPECT_EQ(Metric("kelvarin_pass"), 1);
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(300);
  EXPECT_EQ(Result.ExitCode, 0);
  auto Lines = this->Lines(ReadFileBytes(FDir.Sub("out.txt")));
  // The handler's lines, which come from its own thread, wherever they fell.
  std::erase(Lines, "");
  std::erase(Lines, "[WARNING] Graceful shutdown...");
  std::vector<std::string> Patterns = Opening(Extra);
  Patterns.insert(Patterns.end(),
                  {kPassLine, R"(Complete\. Avg: \d+\.\d\d MB/s)", Quote("Files kept: " + Folder())});
  ExpectLines(Lines, Patterns);
  EXPECT_EQ(CheckSummary(Json(), {"interrupted", "0", "--passes", "1", "--bytes", std::to_string(256 << 20)}),
            "ok\n");
  EXPECT_EQ(Metric("kelvarin_run_finished"), 2);
}

// However many passes a run makes, its summary lists at most a thousand
// entries: past that, neighbours merged, each with its first pass and its last.
TEST_P(PassesE2E, TheSummaryListsManyPassesInAThousandEntriesAtMost) {
  constexpr int kPasses = 2500;
  const TChildResult Result =
      RunChild(Args({"-totalsize", "0", "-passes", std::to_string(kPasses)}), Options(), 300);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out.substr(0, 2000);
  const std::vector<std::string> Lines = this->Lines(Result.Out);
  ASSERT_GE(Lines.size(), 2u);
  EXPECT_EQ(Lines[Lines.size() - 2], "Pass 2500: 0.00 GB in 0:00:00, 0 MB/s, slowest chunk 0ms");
  EXPECT_EQ(CheckSummary(Json(), {"finished", "0", "--passes", std::to_string(kPasses), "--bytes", "0"}),
            "ok\n");
  const nlohmann::json Passes = nlohmann::json::parse(ReadFileBytes(Json()))["passes"];
  ASSERT_TRUE(Passes.is_array());
  EXPECT_LE(Passes.size(), 1000u);
  EXPECT_GT(Passes.size(), 500u);
  EXPECT_EQ(Passes.front()["pass"], 1);
  EXPECT_EQ(Passes.front()["last_pass"], 4);
  EXPECT_EQ(Passes.back()["last_pass"], kPasses);
}

INSTANTIATE_FOR_BOTH_BUILDS(PassesE2E);

}  // namespace
