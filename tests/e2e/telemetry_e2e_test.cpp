#include <cstdlib>
#include <filesystem>
#include <regex>

#include "e2e/target.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class TelemetryE2E : public TargetTest {
 protected:
  TChildResult RunIn(const std::vector<std::string>& AArgs) {
    TChildOptions Options = this->Options();
    return RunChild(Command(AArgs), Options, 600);
  }
};

TEST_P(TelemetryE2E, A1GiBRunLeavesTheHeaderAndEightRows) {
  for (const bool Smart : {false, true}) {
    std::vector<std::string> Args = {"-testpath",      HostPath(FDir.Path() / "run"),  "-totalsize", "1G",
                                     "-telemetrypath", HostPath(FDir.Path() / "t.csv")};
    if (Smart) Args.push_back("-smartpoll");
    const TChildResult Result = RunIn(Args);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
    const std::string Csv = ReadFileBytes(FDir.Sub("t.csv"));
    ASSERT_EQ(Csv.substr(0, 3), "\xEF\xBB\xBF");
    std::vector<std::string> Lines;
    std::size_t Start = 3;
    for (std::size_t At; (At = Csv.find("\r\n", Start)) != std::string::npos; Start = At + 2)
      Lines.push_back(Csv.substr(Start, At - Start));
    EXPECT_EQ(Start, Csv.size()) << "every line ends in CR LF";
    ASSERT_EQ(Lines.size(), 9u);
    EXPECT_EQ(Lines[0], "Timestamp,GBWritten,WriteLatencyMs,ThroughputMBps,TempC,MediaErrors");
    const char* Gb[] = {"0.125", "0.250", "0.375", "0.500", "0.625", "0.750", "0.875", "1.000"};
    for (int I = 0; I < 8; ++I) {
      const std::regex Row(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3},)" +
                           std::string(Gb[I]).replace(1, 1, "\\.") + R"(,\d+,\d+,0,0)");
      EXPECT_TRUE(std::regex_match(Lines[I + 1], Row)) << Lines[I + 1];
    }
  }
}

TEST_P(TelemetryE2E, ARunThatWritesNoChunkLeavesTheHeaderAlone) {
  RunIn({"-testpath", HostPath(FDir.Path() / "run"), "-totalsize", "0", "-telemetrypath",
         HostPath(FDir.Path() / "t.csv")});
  EXPECT_EQ(ReadFileBytes(FDir.Sub("t.csv")),
            "\xEF\xBB\xBFTimestamp,GBWritten,WriteLatencyMs,ThroughputMBps,TempC,MediaErrors\r\n");
}

TEST_P(TelemetryE2E, TheConsoleFollowsTheLocaleAndTheFileDoesNot) {
  // A German numeric locale of the test's own, with its decimal comma.
  const std::string Locales = FDir.Sub("locales");
  fs::create_directories(Locales);
  // localedef warns (and exits non-zero) on a sound locale too: what counts is the result.
  [[maybe_unused]] int Ignored =
      std::system(("localedef -i de_DE -f UTF-8 " + Locales + "/de_DE.UTF-8 >/dev/null 2>&1").c_str());
  if (!fs::exists(Locales + "/de_DE.UTF-8/LC_NUMERIC")) GTEST_SKIP() << "localedef cannot build de_DE here";
  TChildOptions Options = this->Options();
  Options.Env.push_back("LOCPATH=" + Locales);
  Options.Env.push_back("LC_ALL=de_DE.UTF-8");
  const TChildResult Result = RunChild(Command({"-testpath", HostPath(FDir.Path() / "run"), "-totalsize",
                                                "1G", "-telemetrypath", HostPath(FDir.Path() / "t.csv")}),
                                       Options, 600);
  EXPECT_EQ(Result.ExitCode, 0);
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_EQ(Lines.size(), 6u) << Result.Out;
  EXPECT_TRUE(std::regex_match(Lines[4], std::regex(R"(Written: 1,00/1 GB \| \d+ MB/s \| Lat: \d+ms)")))
      << Lines[4];
  EXPECT_TRUE(std::regex_match(Lines[5], std::regex(R"(Complete\. Avg: \d+,\d\d MB/s)"))) << Lines[5];
  const std::string Csv = ReadFileBytes(FDir.Sub("t.csv"));
  EXPECT_NE(Csv.find(",1.000,"), std::string::npos);
  EXPECT_EQ(Csv.find(",1,000,"), std::string::npos);
  EXPECT_TRUE(std::regex_search(Csv, std::regex(R"(\r\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3},0\.125,)")));
}

INSTANTIATE_FOR_BOTH_BUILDS(TelemetryE2E);

}  // namespace
