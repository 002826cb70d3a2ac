/*
 * Checks the metrics file that the program keeps up to date, using promtool, a real node_exporter
 * and direct reads of single samples. The end-to-end tests run the program with -metricsfile, look
 * at the file during or after the run and compare its samples with the requested size, the outcome
 * and the console output. Two plain tests need no child run of the program: one renders a
 * hand-filled state, the other turns the queries of a document into a rules file, and both give
 * the result to promtool. Where a tool is missing, most of these checks skip instead of failing.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "base/version.h"
#include "e2e/prometheus_tools.h"
#include "e2e/target.h"
#include "report/metrics.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The metrics file as Prometheus' own tools read it.
class MetricsE2E : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here;
    // otherwise a second skip could be reported on top of it.
    if (IsSkipped()) return;
    if (FindProgram("promtool").empty())
      GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  }
  std::string Prom() const { return FDir.Sub("kelvarin.prom"); }
  std::string Metrics() const { return ReadFileBytes(Prom()); }
  double Value(const std::string& ASeries) const { return SampleValue(Metrics(), ASeries); }
  // Joins the exit code and all output without a separator, so a comparison with "exit 0" also
  // demands that promtool printed nothing. A warning "x" with code 0 would give "exit 0x" and
  // fail.
  static std::string Check(const std::string& AFile) {
    const TChildResult Result = PromtoolCheck(AFile);
    return "exit " + std::to_string(Result.ExitCode) + Result.Out + Result.Err;
  }
  // A label value as the text format writes it.
  static std::string Escaped(const std::string& AValue) {
    std::string Result;
    // Only these three characters are escaped. A folder named C:\run becomes C:\\run; the other
    // characters pass through one by one.
    for (char C : AValue)
      Result += C == '\\' ? "\\\\" : C == '"' ? "\\\"" : C == '\n' ? "\\n" : std::string(1, C);
    return Result;
  }
  // A long torture run, once its loop has written AChunks chunks.
  std::unique_ptr<TChild> StartLongRun(const fs::path& AFolder, std::uintmax_t AChunks = 2) {
    auto Child = std::make_unique<TChild>(
        Command({"-testpath", HostPath(AFolder), "-mode", "torture", "-totalsize", "64G", "-nopreallocate",
                 "-flushmode", "always", "-metricsfile", HostPath(Prom())}),
        Options());
    WaitForChunks(*Child, AFolder, AChunks);
    return Child;
  }
  static void WaitForChunks(TChild& AChild, const fs::path& AFolder, std::uintmax_t AChunks) {
    // A chunk is 128 MiB, or 1 << 27 bytes, so 2 chunks make the wait last until the file holds
    // 268435456 bytes.
    WaitUntilFileHolds(AChild, (AFolder / "bigfile.bin").string(), AChunks << 27);
  }
  // The host label: the system's host name (under wine, its part before the first dot).
  std::string HostName() const {
    // The zeroed buffer and the length one short of its size keep the name terminated even if
    // gethostname cuts it off.
    char Name[256] = {};
    ::gethostname(Name, sizeof Name - 1);
    const std::string Host = Name;
    // Without a dot, find gives npos and substr keeps the whole name.
    return Target().Windows ? Host.substr(0, Host.find('.')) : Host;
  }
  // Builds the series with its labels in the order the program writes them. The folder must come
  // in already escaped, since nothing here escapes it.
  std::string RunInfo(const std::string& AMode, const std::string& AEscapedFolder) const {
    return "kelvarin_run_info{mode=\"" + AMode + "\",test_path=\"" + AEscapedFolder + "\",host=\"" +
           HostName() + "\",version=\"" + kProgramVersion + "\"}";
  }
};

TEST_P(MetricsE2E, PromtoolAcceptsTheFileWhileTheRunWritesAndAfterIt) {
  const fs::path Folder = FDir.Path() / "run";
  auto Child = StartLongRun(Folder);
  ASSERT_TRUE(Child->Running());
  // The collector's way: a copy taken whole, checked while the run replaces the original.
  fs::copy_file(Prom(), FDir.Sub("during.prom"));
  EXPECT_EQ(Check(FDir.Sub("during.prom")), "exit 0");
  const std::string During = ReadFileBytes(FDir.Sub("during.prom"));
  EXPECT_EQ(SampleValue(During, "kelvarin_run_finished"), 0);
  // One chunk is enough here although the wait was for two: the metrics may trail the data already
  // in the file.
  EXPECT_GE(SampleValue(During, "kelvarin_written_bytes_total"), 1 << 27);
  // 64.0 makes this a double product, 68719476736; in int it would overflow.
  EXPECT_EQ(SampleValue(During, "kelvarin_target_bytes"), 64.0 * (1 << 30));
  EXPECT_EQ(SampleValue(During, "kelvarin_trim_workers"), 8);
  EXPECT_GT(SampleValue(During, "kelvarin_throughput_bytes_per_second"), 0);
  EXPECT_EQ(SampleValue(During, RunInfo("torture", Escaped(HostPath(Folder)))), 1) << During;
  Child->Signal(SIGINT);
  const TChildResult Result = Child->Wait(300);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_EQ(Check(Prom()), "exit 0");
  // 2 is the code for an interrupted run, and the exit code is still 0. No TRIM worker may be
  // counted any more once the run has ended.
  EXPECT_EQ(Value("kelvarin_run_finished"), 2);
  EXPECT_EQ(Value("kelvarin_trim_workers"), 0);
  // Chunks and bytes must agree exactly: 3 chunks go with 402653184 bytes. An interrupt may not
  // leave a part of a chunk in the count.
  EXPECT_EQ(Value("kelvarin_chunks_total") * (1 << 27), Value("kelvarin_written_bytes_total"));
  // -flushmode always flushes after each chunk, so the two counters end equal.
  EXPECT_EQ(Value("kelvarin_flushes_total"), Value("kelvarin_chunks_total"));
  EXPECT_EQ(Value("kelvarin_metrics_update_failures_total"), 0);
  EXPECT_EQ(Result.Out.find("[METRICS]"), std::string::npos);
  // A leftover temporary file would mean that the last replacement was not carried through.
  EXPECT_FALSE(fs::exists(Prom() + ".tmp"));
}

TEST_P(MetricsE2E, ARealNodeExporterServesTheGaugesOfTheFile) {
  const fs::path Folder = FDir.Path() / "run";
  // A second run on the same host, with a file of its own: its series differ by their folder.
  const fs::path Other = FDir.Path() / "other";
  for (const auto& [RunFolder, Size, File] :
       {std::tuple{Folder, "256M", Prom()}, std::tuple{Other, "128M", FDir.Sub("other.prom")}}) {
    const TChildResult Result = RunChild(
        Command({"-testpath", HostPath(RunFolder), "-totalsize", Size, "-metricsfile", HostPath(File)}),
        Options(), 300);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  }
  // Started after both runs have ended, so the scrape sees their final values. It is given the
  // folder that holds both .prom files.
  TNodeExporter Exporter(FDir.Path().string());
  if (!Exporter.Available()) GTEST_SKIP() << Exporter.Reason();
  std::string Body;
  ASSERT_TRUE(Exporter.Get("/metrics", Body)) << Body;
  // The collector read the file without a complaint and serves its families with their help.
  EXPECT_EQ(SampleValue(Body, "node_textfile_scrape_error"), 0) << Body;
  // One search string covers the help line, the type line and the start of the first sample, so
  // the three must follow each other directly.
  EXPECT_NE(
      Body.find("# HELP kelvarin_run_finished How the run stands: 0 running, 1 finished, 2 interrupted, 3 "
                "failed, 4 data lost, 5 a -qos target missed.\n# TYPE kelvarin_run_finished "
                "gauge\nkelvarin_run_finished{"),
      std::string::npos)
      << Body;
  EXPECT_NE(Body.find("# TYPE kelvarin_written_bytes_total counter\n"), std::string::npos);
  // 256M is 2 chunks and 128M is 1, so the byte counters must read 2 << 27 = 268435456 and 1 << 27
  // = 134217728. The test_path label alone tells the two runs apart.
  for (const auto& [RunFolder, Chunks] : {std::pair{Folder, 2}, std::pair{Other, 1}}) {
    const std::string Labels = "{test_path=\"" + Escaped(HostPath(RunFolder)) + "\"}";
    EXPECT_EQ(SampleValue(Body, "kelvarin_run_finished" + Labels), 1) << Body;
    EXPECT_EQ(SampleValue(Body, "kelvarin_written_bytes_total" + Labels), Chunks << 27) << Body;
    EXPECT_EQ(SampleValue(Body, "kelvarin_chunks_total" + Labels), Chunks);
  }
  // The exporter orders the labels by name.
  EXPECT_EQ(SampleValue(Body, "kelvarin_run_info{host=\"" + HostName() + "\",mode=\"safe\",test_path=\"" +
                                  Escaped(HostPath(Folder)) + "\",version=\"" + kProgramVersion + "\"}"),
            1)
      << Body;
}

TEST_P(MetricsE2E, AFolderWithAQuoteABackslashAndALineFeedGoesThroughBothFiles) {
  // On Linux all three special characters are legal in a file name, so one folder exercises every
  // case of Escaped.
  const fs::path Folder = FDir.Path() / "a\"b\\c\nd";
  const std::string Json = FDir.Sub("summary.json");
  const TChildResult Result =
      RunChild(Command({"-testpath", HostPath(Folder), "-totalsize", "128M", "-metricsfile", HostPath(Prom()),
                        "-jsonpath", HostPath(Json)}),
               Options(), 300);
  if (Target().Windows) {
    // A Windows path cannot hold a quote or a line feed: the folder is refused before anything is created.
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(SplitLines(Result.Out).at(0), "EInOutArgumentException: Invalid characters in path")
        << Result.Out;
    EXPECT_FALSE(fs::exists(Prom()));
    EXPECT_FALSE(fs::exists(Json));
    EXPECT_FALSE(fs::exists(Folder));
    return;
  }
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_EQ(Check(Prom()), "exit 0");
  // The escaped name is spelled out by hand, so this check does not depend on Escaped. The line
  // feed before and the " 1" with a line feed after make it match a whole line.
  EXPECT_NE(Metrics().find("\n" + RunInfo("safe", FDir.Path().string() + "/a\\\"b\\\\c\\nd") + " 1\n"),
            std::string::npos)
      << Metrics();
  // Python's json reads the folder back as it was.
  if (FindProgram("python3").empty()) {
    ADD_FAILURE() << "python3 is not installed";
  } else {
    // This local Check hides the method of the same name inside the block. Paths go in without
    // HostPath, as the Windows case has already returned.
    const TChildResult Check = RunChild(
        {"python3", KELVARIN_CHECK_SUMMARY, Json, "finished", "0", "--testpath", Folder.string()}, {}, 60);
    EXPECT_EQ(Check.Out + Check.Err, "ok\n");
  }
  // So does node_exporter's parser.
  TNodeExporter Exporter(FDir.Path().string());
  if (!Exporter.Available()) GTEST_SKIP() << Exporter.Reason();
  std::string Body;
  ASSERT_TRUE(Exporter.Get("/metrics", Body)) << Body;
  EXPECT_EQ(SampleValue(Body, "node_textfile_scrape_error"), 0) << Body;
  EXPECT_EQ(SampleValue(Body, "kelvarin_run_info{host=\"" + HostName() + "\",mode=\"safe\",test_path=\"" +
                                  Escaped(Folder.string()) + "\",version=\"0.03\"}"),
            1)
      << Body;
}

TEST_P(MetricsE2E, AReplacementThatFailsIsCountedRetriedAndSaidOnceAtTheEnd) {
  const fs::path Folder = FDir.Path() / "run";
  auto Child = StartLongRun(Folder);
  // A folder where the temporary file belongs: every replacement fails while it stands.
  fs::create_directory(Prom() + ".tmp");
  // With 268435456 bytes reported this gives 2, and the wait lasts until 5 chunks are in the file.
  // The run thus goes on well past the last reported state while the replacements are blocked.
  const auto Written = static_cast<std::uintmax_t>(Value("kelvarin_written_bytes_total")) >> 27;
  WaitForChunks(*Child, Folder, Written + 3);
  // The obstacle must go before the signal, or the final update would fail too and the file could
  // not show the interrupted state.
  fs::remove(Prom() + ".tmp");
  Child->Signal(SIGINT);
  const TChildResult Result = Child->Wait(300);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  std::vector<std::string> Said;
  for (const auto& Line : Lines)
    if (Line.rfind("[METRICS]", 0) == 0) Said.push_back(Line);
  // However many updates failed, the console may mention them only once.
  ASSERT_EQ(Said.size(), 1u) << Result.Out;
  std::smatch Match;
  // The whole line has to match. "[METRICS] 3 of 9 updates of /d/kelvarin.prom failed" yields 3, 9
  // and the path.
  ASSERT_TRUE(
      std::regex_match(Said[0], Match, std::regex(R"(\[METRICS\] (\d+) of (\d+) updates of (.*) failed)")))
      << Said[0];
  EXPECT_EQ(Match[3].str(), HostPath(Prom()));
  const int Failed = std::stoi(Match[1]);
  EXPECT_GE(Failed, 1);
  // Strictly more updates than failures, since some succeeded before the obstacle and one after
  // it.
  EXPECT_GT(std::stoi(Match[2]), Failed);
  // The last update went through: it counts the failures before it.
  EXPECT_EQ(Value("kelvarin_metrics_update_failures_total"), Failed);
  EXPECT_EQ(Value("kelvarin_run_finished"), 2);
  EXPECT_EQ(Check(Prom()), "exit 0");
  EXPECT_EQ(Lines.back(), Said[0]);
}

INSTANTIATE_FOR_BOTH_BUILDS(MetricsE2E);

}  // namespace

namespace {

// The families that only some runs have (-verify, -health on a drive that
// gives everything), which no test machine's drive can show in a real run.
TEST(MetricsRenderTest, EveryFamilyAFileMayHoldPassesPromtool) {
  if (FindProgram("promtool").empty())
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  TMetricsState State;
  State.Outcome = TRunOutcome::roDataLost;
  State.BadBlocks = 16;
  State.Drive = {78, 3, 0x02, 2};
  State.DriveWrites = {56170000000, 60097000000, 1.07};
  State.Qos = {{"write:p99.99=5ms", true}, {"trim_truncate:max=15ms", false}};
  TOpHistogram Histogram;
  // From 49.92 microseconds over 3 milliseconds to 20 seconds, so the counts land far apart in the
  // histogram. The last value needs 64 bits.
  for (std::int64_t Ns : {49920LL, 3000000LL, 20000000000LL}) Histogram.Record(Ns);
  // One operation has three recorded times, the other none at all, so the empty case is rendered
  // as well.
  State.Ops = {{"write", PrometheusCounts(Histogram), Histogram.Count(), Histogram.Sum()},
               {"read", {}, 0, 0}};
  TTempDir Dir;
  const std::string Text = RenderMetrics({"torture", "/mnt/nvme0/kelvarin", "lab-07"}, State);
  // These searches come before promtool, which would also accept a file that lacks the families.
  ASSERT_NE(Text.find("kelvarin_drive_thermal_throttling"), std::string::npos) << Text;
  ASSERT_NE(Text.find("kelvarin_drive_write_amplification{"), std::string::npos) << Text;
  ASSERT_NE(Text.find("kelvarin_op_latency_seconds_bucket"), std::string::npos) << Text;
  // The false in the second target above must come out as the sample 0.
  ASSERT_NE(
      Text.find("kelvarin_qos_met{test_path=\"/mnt/nvme0/kelvarin\",target=\"trim_truncate:max=15ms\"} 0\n"),
      std::string::npos)
      << Text;
  WriteFileBytes(Dir.Sub("all.prom"), Text);
  const TChildResult Result = PromtoolCheck(Dir.Sub("all.prom"));
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out << Result.Err;
  EXPECT_EQ(Result.Out + Result.Err, "");
}

// The queries of docs/fleet.md, as Prometheus' own parser reads them.
TEST(FleetDocTest, ItsQueriesParse) {
  if (FindProgram("promtool").empty())
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  const std::string Doc = ReadFileBytes(KELVARIN_FLEET_DOC);
  ASSERT_FALSE(Doc.empty()) << KELVARIN_FLEET_DOC;
  std::string Rules = "groups:\n  - name: fleet\n    rules:\n";
  int Count = 0;
  const std::string Open = "```promql\n", Close = "```\n";
  // No step in the loop header: the condition moves At to the next opening fence and the body
  // moves it on to the closing one. A fence found at 100 puts Start at 110, as Open has 10
  // characters.
  for (std::size_t At = 0; (At = Doc.find(Open, At)) != std::string::npos;) {
    const std::size_t Start = At + Open.size();
    const std::size_t End = Doc.find(Close, Start);
    // Without a closing fence substr would take in the rest of the document.
    ASSERT_NE(End, std::string::npos);
    Rules += "      - record: query_" + std::to_string(++Count) + "\n        expr: |\n";
    std::istringstream Lines(Doc.substr(Start, End - Start));
    // Ten spaces put each query line deeper than its "expr" key at eight, as a YAML block text
    // requires; the query's own indentation is kept behind them.
    for (std::string Line; std::getline(Lines, Line);) Rules += "          " + Line + "\n";
    At = End;
  }
  // A query added to or removed from the document needs this number changed, and the one in
  // promtool's answer below.
  EXPECT_EQ(Count, 6);
  TTempDir Dir;
  WriteFileBytes(Dir.Sub("rules.yml"), Rules);
  const TChildResult Result = RunChild({"promtool", "check", "rules", Dir.Sub("rules.yml")}, {}, 60);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out << Result.Err << Rules;
  EXPECT_NE(Result.Out.find("SUCCESS: 6 rules found"), std::string::npos) << Result.Out;
}

}  // namespace
