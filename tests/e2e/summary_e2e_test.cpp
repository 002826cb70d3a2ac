#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/prometheus_tools.h"
#include "e2e/summary_check.h"
#include "e2e/target.h"
#include "support/slow_fs.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The JSON summary as a real JSON reader sees it, and the metrics file's last
// word on the same runs.
class SummaryE2E : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    if (IsSkipped()) return;
    if (FindProgram("python3").empty()) GTEST_SKIP() << "python3 is not installed";
  }
  fs::path Folder() const { return FDir.Path() / "run"; }
  std::string Json() const { return FDir.Sub("summary.json"); }
  std::string Prom() const { return FDir.Sub("kelvarin.prom"); }
  // The run's arguments with both files; a time zone of its own, 5:30 east of UTC.
  std::vector<std::string> Args(const std::vector<std::string>& AExtra) const {
    std::vector<std::string> Args = {"-testpath",      HostPath(Folder()), "-jsonpath",
                                     HostPath(Json()), "-metricsfile",     HostPath(Prom())};
    Args.insert(Args.end(), AExtra.begin(), AExtra.end());
    return Command(Args);
  }
  TChildOptions ZoneOptions() const {
    TChildOptions Options = this->Options();
    Options.Env.push_back("TZ=KLV-5:30");
    return Options;
  }
  std::string CheckSummary(const std::vector<std::string>& AArgs) const {
    return ::CheckSummary(Json(), AArgs);
  }
  // How the metrics file says the run stands.
  double RunFinished() const { return SampleValue(ReadFileBytes(Prom()), "kelvarin_run_finished"); }
  std::string Promtool() const { return PromtoolVerdict(Prom()); }
};

TEST_P(SummaryE2E, AFullRunEndsFinishedWithItsSizeItsReadBackAndTheOffsetOfItsZone) {
  const TChildResult Result = RunChild(Args({"-totalsize", "256M", "-verify"}), ZoneOptions(), 300);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  // The console says what it said before, and how the run was made.
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_EQ(Lines.size(), 7u) << Result.Out;
  EXPECT_EQ(Lines[3], "Options: -testpath " + HostPath(Folder()) + " -jsonpath " + HostPath(Json()) +
                          " -metricsfile " + HostPath(Prom()) + " -totalsize 256M -verify");
  EXPECT_EQ(Lines[5].rfind("Complete. Avg: ", 0), 0u);
  // The read-back's figures are its line's.
  std::smatch Figures;
  ASSERT_TRUE(std::regex_match(
      Lines[6], Figures,
      std::regex(R"(Verify: 0\.25 GB read back (.+) in \d+\.\d\d s \((\d+) MB/s\), 0 bad blocks)")))
      << Lines[6];
  const std::string Summary = ReadFileBytes(Json());
  EXPECT_NE(
      Summary.find("\"mb_per_s\": " + Figures[2].str() + ",\n    \"how\": \"" + Figures[1].str() + "\","),
      std::string::npos)
      << Summary;
  EXPECT_EQ(CheckSummary({"finished", "0", "--offset", "+05:30", "--bytes", "268435456", "--testpath",
                          HostPath(Folder()), "--verify"}),
            "ok\n");
  EXPECT_EQ(RunFinished(), 1);
  EXPECT_EQ(SampleValue(ReadFileBytes(Prom()), "kelvarin_verify_bad_blocks"), 0);
  EXPECT_EQ(Promtool(), "");
  EXPECT_FALSE(fs::exists(Json() + ".tmp"));
  EXPECT_FALSE(fs::exists(Prom() + ".tmp"));
}

TEST_P(SummaryE2E, CtrlCEndsItInterruptedWithTheChunksWritten) {
  TChild Child(Args({"-mode", "torture", "-totalsize", "64G", "-nopreallocate", "-flushmode", "always"}),
               ZoneOptions());
  WaitUntilFileHolds(Child, (Folder() / "bigfile.bin").string(), 256u << 20);
  // Until the end the summary is empty: no reader takes it for a run's.
  EXPECT_EQ(ReadFileBytes(Json()), "");
  EXPECT_EQ(RunFinished(), 0);
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(300);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_EQ(CheckSummary({"interrupted", "0", "--offset", "+05:30", "--min-bytes", "268435456"}), "ok\n");
  EXPECT_EQ(RunFinished(), 2);
  // No read-back: no gauge of its bad blocks.
  EXPECT_TRUE(std::isnan(SampleValue(ReadFileBytes(Prom()), "kelvarin_verify_bad_blocks")));
  EXPECT_EQ(Promtool(), "");
}

TEST_P(SummaryE2E, AFailedWriteEndsItFailedWithTheErrorOfItsLine) {
  TChildOptions Options = ZoneOptions();
  Options.FileSizeLimit = 300LL << 20;  // the third chunk does not fit
  const TChildResult Result = RunChild(Args({"-totalsize", "1G", "-nopreallocate"}), Options, 300);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  EXPECT_EQ(
      CheckSummary({"failed", "1", "--offset", "+05:30", "--bytes", "268435456", "--error-kind", "EOSError"}),
      "ok\n");
  // The error's two lines, with a line feed between them in any build.
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_EQ(Lines.size(), 6u) << Result.Out;
  const std::string Message = Lines[4].substr(std::string("EOSError: ").size()) + "\\n" + Lines[5];
  EXPECT_NE(ReadFileBytes(Json()).find("\"message\": \"" + Message + "\""), std::string::npos)
      << ReadFileBytes(Json());
  EXPECT_EQ(RunFinished(), 3);
  EXPECT_EQ(Promtool(), "");
}

// The summary outlasts a drive that hangs right after the run: its new name
// is flushed with its folder; the metrics file's frequent replacements are not.
TEST_P(SummaryE2E, TheSummarysNewNameIsFlushedWithItsFolder) {
  TSlowFs Fs(FDir.Path().string());
  if (!Fs.Available()) GTEST_SKIP() << Fs.Reason();
  const fs::path Mount = Fs.MountPoint();
  const TChildResult Result =
      RunChild(Command({"-testpath", HostPath(Mount / "run"), "-totalsize", "256M", "-jsonpath",
                        HostPath(Mount / "summary.json"), "-metricsfile", HostPath(Mount / "kelvarin.prom")}),
               Options(), 300);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  std::vector<std::string> Log;
  std::istringstream Lines(Fs.Log());
  for (std::string Line; std::getline(Lines, Line);) Log.push_back(Line);
  const auto Renamed = std::find(Log.begin(), Log.end(), "rename: summary.json.tmp summary.json");
  ASSERT_NE(Renamed, Log.end()) << Fs.Log();
  EXPECT_NE(std::find(Log.begin(), Log.end(), "rename: kelvarin.prom.tmp kelvarin.prom"), Log.end())
      << Fs.Log();
  // Wine takes MOVEFILE_WRITE_THROUGH but sends the file system no flush of
  // the folder: of the Windows build, only the rename can be seen.
  if (Target().Windows) return;
  EXPECT_TRUE(std::find(Renamed, Log.end(), "fsyncdir: /") != Log.end()) << Fs.Log();
  const auto IsFolderFlush = [](const std::string& ALine) { return ALine.rfind("fsyncdir: ", 0) == 0; };
  EXPECT_EQ(std::count_if(Log.begin(), Log.end(), IsFolderFlush), 1) << Fs.Log();
}

INSTANTIATE_FOR_BOTH_BUILDS(SummaryE2E);

}  // namespace
