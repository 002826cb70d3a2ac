// A repeated run on the slow file system's drive cache: the write cliff where
// the fast budget runs out, its recovery after an idle pause, the closing
// "Cache:" line, and steady state ending an -untilsteady run.
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <tuple>

#include "base/units.h"
#include "e2e/prometheus_tools.h"
#include "e2e/summary_check.h"
#include "e2e/target.h"
#include "support/slow_fs.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char* const kBuffered = R"( \(buffered: use -direct to see the drive's own\))";

class SustainedE2E : public TargetTest {
 protected:
  std::string Json() const { return FDir.Sub("summary.json"); }
  std::string Prom() const { return FDir.Sub("kelvarin.prom"); }
  std::vector<std::string> Arguments(const std::string& AFolder,
                                     const std::vector<std::string>& AExtra) const {
    std::vector<std::string> Args = {"-testpath",      AFolder,        "-jsonpath",
                                     HostPath(Json()), "-metricsfile", HostPath(Prom())};
    Args.insert(Args.end(), AExtra.begin(), AExtra.end());
    return Args;
  }
  std::vector<std::string> Args(const std::string& AFolder, const std::vector<std::string>& AExtra) const {
    return Command(Arguments(AFolder, AExtra));
  }
  double Metric(const std::string& AName) const { return SampleValue(ReadFileBytes(Prom()), AName); }
  nlohmann::json Summary() const { return nlohmann::json::parse(ReadFileBytes(Json())); }

  static std::string Quote(const std::string& AText) {
    return std::regex_replace(AText, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  }
  // Each line against its pattern; the matches' groups, line after line.
  static std::vector<std::string> ExpectLines(const std::vector<std::string>& ALines,
                                              const std::vector<std::string>& APatterns) {
    std::vector<std::string> Groups;
    EXPECT_EQ(ALines.size(), APatterns.size()) << testing::PrintToString(ALines);
    for (std::size_t I = 0; I < std::min(ALines.size(), APatterns.size()); ++I) {
      std::smatch Match;
      EXPECT_TRUE(std::regex_match(ALines[I], Match, std::regex(APatterns[I])))
          << ALines[I] << " !~ " << APatterns[I];
      for (std::size_t G = 1; G < Match.size(); ++G) Groups.push_back(Match[G]);
    }
    return Groups;
  }
  // The opening lines of a run of Args(AFolder, AExtra), with its options as typed.
  std::vector<std::string> Opening(const std::string& AFolder, const std::vector<std::string>& AExtra,
                                   const char* AFlush, int AGB) const {
    std::string Shown = "Options:";
    for (const std::string& Argument : Arguments(AFolder, AExtra)) Shown += " " + Argument;
    return {Quote("Safe: Low pressure. 1x TRIM thread. Prealloc."), Quote("Path: " + AFolder),
            Quote(std::string("Flush: ") + AFlush + " | Adaptive: False | SMART: False | NVMeLogs: False"),
            Quote(Shown), Quote("Pre-allocating " + std::to_string(AGB) + " GB...")};
  }
};

// Two passes of six chunks (a cliff span of one) over a cache of three chunks
// that the idle pause between them refills, and only that pause: the
// fixture waits a second without writes, longer than a busy machine keeps
// two chunks apart. Each pass writes three fast chunks, then falls to a
// quarter of the rate. The GB figures follow from the chunks alone; the MB/s
// figures from the machine's speed.
TEST_P(SustainedE2E, ACacheThatRunsOutFallsAndComesBackAfterAnIdlePause) {
  TSlowFs Fs(FDir.Path().string(), {.CacheFastMiB = 384,
                                    .CacheFastMBps = 384,
                                    .CacheSlowMBps = 96,
                                    .CacheIdleMs = 1000,
                                    .CacheRefillMBps = 4096,
                                    .DiscardMatch = "bigfile.bin"});
  if (!Fs.Available()) GTEST_SKIP() << Fs.Reason();
  const std::string Folder = HostPath(fs::path(Fs.MountPoint()) / "run");
  const std::vector<std::string> Extra = {"-totalsize", "768M", "-passes", "2", "-idle", "2"};
  const TChildResult Result = RunChild(Args(Folder, Extra), Options(), 120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  std::vector<std::string> Patterns = Opening(Folder, Extra, "OnGB", 0);
  const std::string Fell = R"(\[CLIFF\] Write rate fell from (\d+) MB/s to (\d+) MB/s at )";
  const std::string Pass = R"( GB in 0:00:\d\d, \d+ MB/s, slowest chunk \d+ms)";
  Patterns.insert(
      Patterns.end(),
      {Fell + Quote("0.38 GB (pass 1)") + kBuffered, R"(Pass 1: 0\.75)" + Pass, Quote("[PASS] 2 of 2"),
       R"(\[CLIFF\] Write rate recovered to (\d+) MB/s at 0\.75 GB \(pass 2\))" + std::string(kBuffered),
       Fell + Quote("1.13 GB (pass 2)") + kBuffered, R"(Pass 2: 0\.75)" + Pass,
       R"(Complete\. Avg: \d+\.\d\d MB/s)",
       Quote("Cache: 0.38 GB before the cliff in pass 1; 0.38 GB in pass 2 after 2 s idle")});
  const std::vector<std::string> Rates = ExpectLines(SplitLinesWithoutStalls(Result.Out), Patterns);
  ASSERT_EQ(Rates.size(), 5u);
  // Each fall at least 40%, the recovery back within 20% of the rate before.
  EXPECT_LE(std::stod(Rates[1]), 0.6 * std::stod(Rates[0])) << Result.Out;
  EXPECT_GE(std::stod(Rates[2]), 0.8 * std::stod(Rates[0])) << Result.Out;
  EXPECT_LE(std::stod(Rates[4]), 0.6 * std::stod(Rates[3])) << Result.Out;
  // The refill is reckoned in fractions of a byte: where the budget ran out
  // again may be a byte off.
  EXPECT_TRUE(
      std::regex_match(Fs.LogLines("cache: "), std::regex("cache: full after 402653184 bytes\n"
                                                          "cache: refilled to 402653184 bytes\n"
                                                          "cache: full after 12079595(52|53) bytes\n")))
      << Fs.LogLines("cache: ");

  EXPECT_EQ(CheckSummary(Json(), {"finished", "0", "--passes", "2", "--bytes", std::to_string(1536 * kMiB)}),
            "ok\n");
  const nlohmann::json Cliffs = Summary()["cliffs"];
  ASSERT_EQ(Cliffs.size(), 3u) << Cliffs.dump();
  const std::vector<std::tuple<std::string, std::int64_t, int, std::int64_t>> Where = {
      {"cliff", 384 * kMiB, 1, 384 * kMiB},
      {"recovery", 768 * kMiB, 2, 0},
      {"cliff", 1152 * kMiB, 2, 384 * kMiB}};
  for (std::size_t I = 0; I < Where.size(); ++I) {
    EXPECT_EQ(Cliffs[I]["kind"], std::get<0>(Where[I])) << Cliffs.dump();
    EXPECT_EQ(Cliffs[I]["at_bytes"], std::get<1>(Where[I])) << Cliffs.dump();
    EXPECT_EQ(Cliffs[I]["pass"], std::get<2>(Where[I])) << Cliffs.dump();
    EXPECT_EQ(Cliffs[I]["pass_bytes"], std::get<3>(Where[I])) << Cliffs.dump();
  }
  EXPECT_EQ(Cliffs[0]["from_mb_per_s"], std::stoi(Rates[0]));
  EXPECT_EQ(Metric("kelvarin_write_cliffs_total"), 2);
  EXPECT_EQ(Metric("kelvarin_write_rate_low"), 1);
  EXPECT_EQ(Metric("kelvarin_steady_state"), 0);
  EXPECT_EQ(PromtoolCheck(Prom()).ExitCode, 0);
}

// The closing line agrees with the [CLIFF] lines and the summary: a pass
// with a cliff wrote, before it, what the summary's first cliff in that pass
// says, also a pass that began below the cliff of the one before and fell
// again. The drive's slow rate drops once more after 640 MiB (the fixture's
// write delay), in the second chunk of the second pass. Where the first
// pass's cliff lands depends on the machine's speed (its fast chunks take a
// few ms), so the test reads it from the summary.
TEST_P(SustainedE2E, TheCacheLineSaysWhatTheSummarysCliffsSay) {
  TSlowFs Fs(FDir.Path().string(), {.WriteDelayMs = 1500,
                                    .DelayAfterMiB = 640,
                                    .CacheFastMiB = 384,
                                    .CacheFastMBps = 2048,
                                    .CacheSlowMBps = 512,
                                    .DiscardMatch = "bigfile.bin"});
  if (!Fs.Available()) GTEST_SKIP() << Fs.Reason();
  const std::string Folder = HostPath(fs::path(Fs.MountPoint()) / "run");
  const TChildResult Result =
      RunChild(Args(Folder, {"-totalsize", "512M", "-passes", "2", "-direct"}), Options(), 120);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Out;
  const std::vector<std::string> Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_FALSE(Lines.empty());
  const std::string& Cache = Lines.back();
  EXPECT_EQ(Cache.rfind("Cache: ", 0), 0u) << Result.Out;
  std::map<int, std::string> Said;  // each pass's figure in the line, or "none"
  const std::regex Phrase(R"((no cliff|(\d+\.\d\d) GB(?: before the cliff)?) in pass (\d))");
  for (auto It = std::sregex_iterator(Cache.begin(), Cache.end(), Phrase); It != std::sregex_iterator(); ++It)
    Said[std::stoi((*It)[3])] = (*It)[2].matched ? std::string((*It)[2]) : "none";
  const nlohmann::json Cliffs = Summary()["cliffs"];
  std::map<int, std::int64_t> FirstFall;  // by pass, its first cliff's pass_bytes
  for (const nlohmann::json& Cliff : Cliffs)
    if (Cliff["kind"] == "cliff")
      FirstFall.emplace(Cliff["pass"].get<int>(), Cliff["pass_bytes"].get<std::int64_t>());
  ASSERT_EQ(FirstFall.count(2), 1u) << Cliffs.dump();
  const char* const kChunksGB[] = {"0.00", "0.13", "0.25", "0.38"};
  for (const auto& [Pass, Bytes] : FirstFall) {
    ASSERT_TRUE(Bytes % (128 * kMiB) == 0 && Bytes < 512 * kMiB) << Cliffs.dump();
    EXPECT_EQ(Said[Pass], kChunksGB[Bytes / (128 * kMiB)]) << Cache << "\n" << Cliffs.dump();
  }
}

// A steady rate and rounds of a second: the last five rounds agree after a
// few seconds, and -untilsteady ends the run there, long before its 8 GiB
// (one pass at most, so that a run that never gets steady still ends).
TEST_P(SustainedE2E, SteadyStateEndsAnUntilSteadyRun) {
  TSlowFs Fs(FDir.Path().string(), {.CacheFastMiB = 1, .CacheSlowMBps = 256, .DiscardMatch = "bigfile.bin"});
  if (!Fs.Available()) GTEST_SKIP() << Fs.Reason();
  const std::string Folder = HostPath(fs::path(Fs.MountPoint()) / "run");
  const std::vector<std::string> Extra = {"-totalsize", "8G", "-untilsteady", "-passes", "1",
                                          "-round",     "1",  "-flushmode",   "never"};
  const TChildResult Result = RunChild(Args(Folder, Extra), Options(), 120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  std::vector<std::string> Lines = SplitLinesWithoutStalls(Result.Out);
  std::erase_if(Lines, [](const std::string& ALine) { return ALine.rfind("Written: ", 0) == 0; });
  std::vector<std::string> Patterns = Opening(Folder, Extra, "Never", 8);
  Patterns.insert(
      Patterns.end(),
      {R"(\[STEADY\] Steady state at round (\d+) \(0:00:\d\d, (\d+\.\d\d) GB\): rounds (\d+)-(\d+) )"
       R"(at \d+ MB/s, excursion \d+%, slope -?\d+%)",
       R"(Pass 1: (\d+\.\d\d) GB in 0:00:\d\d, \d+ MB/s, slowest chunk \d+ms)",
       R"(Complete\. Avg: \d+\.\d\d MB/s)", R"(Steady state: reached at round (\d+))"});
  const std::vector<std::string> Groups = ExpectLines(Lines, Patterns);
  ASSERT_EQ(Groups.size(), 6u) << Result.Out;
  const int Round = std::stoi(Groups[0]);
  EXPECT_GE(Round, 5);
  EXPECT_EQ(std::stoi(Groups[2]), Round - 4);
  EXPECT_EQ(Groups[3], Groups[0]);
  EXPECT_EQ(Groups[5], Groups[0]);
  // The run ended with the round's chunk: the pass wrote what the verdict saw.
  EXPECT_EQ(Groups[4], Groups[1]);
  EXPECT_LT(std::stod(Groups[4]), 8.0);

  EXPECT_EQ(CheckSummary(Json(), {"finished", "0", "--passes", "1"}), "ok\n");
  const nlohmann::json Document = Summary();
  EXPECT_EQ(Document["steady_state"],
            nlohmann::json({{"reached", true}, {"round", Round}, {"left_round", nullptr}}));
  EXPECT_EQ(Document["rounds"]["count"], Round);
  EXPECT_EQ(Document["cliffs"], nlohmann::json::array());
  EXPECT_EQ(Metric("kelvarin_steady_state"), 1);
  EXPECT_GT(Metric("kelvarin_round_throughput_bytes_per_second"), 0);
  EXPECT_EQ(Metric("kelvarin_run_finished"), 1);
}

// A run that was to go until steady, capped by its passes before five
// rounds: the closing line says it was not reached.
TEST_P(SustainedE2E, AnUntilSteadyRunCappedBeforeFiveRoundsSaysSteadyStateWasNotReached) {
  const std::string Folder = HostPath(FDir.Path() / "run");
  const TChildResult Result =
      RunChild(Args(Folder, {"-totalsize", "256M", "-untilsteady", "-passes", "1"}), Options(), 120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const std::vector<std::string> Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines.back(), "Steady state: not reached (0 of 5 rounds)") << Result.Out;
  EXPECT_EQ(Summary()["steady_state"],
            nlohmann::json({{"reached", false}, {"round", nullptr}, {"left_round", nullptr}}));
}

INSTANTIATE_FOR_BOTH_BUILDS(SustainedE2E);

}  // namespace
