#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "e2e/prometheus_tools.h"
#include "e2e/summary_check.h"
#include "e2e/target.h"
#include "report/op_latency.h"
#include "support/slow_fs.h"

namespace fs = std::filesystem;

namespace {

// A time as the lines show it, or "-" for a percentile with too few operations.
const std::string kTime = R"((\d{1,3}(\.\d{1,3})? (us|ms|s)|-))";
// What the write line of a run without -direct ends with, exactly.
const std::string kBuffered = " (buffered: use -direct to see the drive's own)";

std::string Escaped(const std::string& AText) {
  return std::regex_replace(AText, std::regex(R"([().])"), R"(\$&)");
}

std::string OpLinePattern(const std::string& AName, const std::string& ACount) {
  return "Latency " + AName + ": " + ACount + ", p50 " + kTime + ", p99 " + kTime + ", p99\\.9 " + kTime +
         ", p99\\.99 " + kTime + ", p99\\.999 " + kTime + ", max " + kTime;
}

// The line that an operation's figures in the JSON summary make: the console
// and the summary tell the same times. ABuffered: a run without -direct.
std::string LineOfJson(const std::string& AName, const nlohmann::ordered_json& AOp, bool ABuffered) {
  const std::int64_t Count = AOp["count"];
  std::string Line = "Latency " + AName + ": " + std::to_string(Count) + (Count == 1 ? " op" : " ops");
  for (const char* Name : {"p50", "p99", "p99_9", "p99_99", "p99_999"}) {
    const nlohmann::ordered_json& Value = AOp[std::string(Name) + "_ns"];
    std::string Shown = std::regex_replace(Name, std::regex("_"), ".");
    Line += ", " + Shown + " " + (Value.is_null() ? "-" : FormatOpTime(Value.get<std::int64_t>(), "."));
  }
  Line += ", max " + FormatOpTime(AOp["max_ns"].get<std::int64_t>(), ".");
  return AName == "write" && ABuffered ? Line + kBuffered : Line;
}

// The closing lines from the first "Latency <op>:" line on.
std::vector<std::string> OpLines(const std::vector<std::string>& ALines) {
  std::vector<std::string> Result;
  for (const std::string& Line : ALines)
    if (std::regex_match(Line, std::regex("Latency [a-z_]+: .*"))) Result.push_back(Line);
  return Result;
}

class OpLatencyE2E : public TargetTest {
 protected:
  fs::path Run() const { return FDir.Path() / "run"; }
  std::string Json() const { return FDir.Sub("summary.json"); }
  std::string Prom() const { return FDir.Sub("kelvarin.prom"); }
  TChildResult RunWith(const std::vector<std::string>& AArgs) const {
    std::vector<std::string> Args = {"-testpath", HostPath(Run())};
    Args.insert(Args.end(), AArgs.begin(), AArgs.end());
    return RunChild(Command(Args), Options(), 600);
  }
  nlohmann::ordered_json Document() const { return nlohmann::ordered_json::parse(ReadFileBytes(Json())); }
};

// Every operation of a -verify run with a flush after each chunk: one line
// each, in the operations' order, after the read-back's closing line; the
// JSON summary has the same figures with the buckets they come from, and the
// metrics the histogram.
TEST_P(OpLatencyE2E, EveryOperationThatRanHasItsLineItsFiguresAndItsHistogram) {
  const TChildResult Result =
      RunWith({"-totalsize", "384M", "-verify", "-flushmode", "always", "-latencystats", "-jsonpath",
               HostPath(Json()), "-metricsfile", HostPath(Prom())});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  const auto Verify = std::find_if(Lines.begin(), Lines.end(),
                                   [](const std::string& ALine) { return ALine.rfind("Verify: ", 0) == 0; });
  ASSERT_NE(Verify, Lines.end()) << Result.Out;
  // The probe runs once a second: a quick run may end before its first.
  const std::vector<std::pair<std::string, std::string>> Wanted = {{"write", "3 ops"},
                                                                   {"flush", "3 ops"},
                                                                   {"trim_truncate", R"(\d+ ops?)"},
                                                                   {"trim_write", R"(\d+ ops?)"},
                                                                   {"trim_delete", "1 op"},
                                                                   {"probe", R"(\d+ ops?)"},
                                                                   {"read", "3 ops"}};
  std::vector<std::string> After(Verify + 1, Lines.end());
  if (After.size() == Wanted.size() - 1) After.insert(After.end() - 1, "");
  ASSERT_EQ(After.size(), Wanted.size()) << Result.Out;
  for (std::size_t I = 0; I < Wanted.size(); ++I) {
    if (Wanted[I].first == "probe" && After[I].empty()) continue;
    const std::string End = Wanted[I].first == "write" ? Escaped(kBuffered) : "";
    EXPECT_TRUE(
        std::regex_match(After[I], std::regex(OpLinePattern(Wanted[I].first, Wanted[I].second) + End)))
        << After[I];
  }
  // The old line over the chunks stays as it was, before them.
  EXPECT_EQ(std::count_if(Lines.begin(), Verify,
                          [](const std::string& ALine) { return ALine.rfind("Latency: p50 ", 0) == 0; }),
            1)
      << Result.Out;

  EXPECT_EQ(CheckSummary(Json(), {"finished", "0", "--verify", "--bytes", "402653184"}), "ok\n")
      << ReadFileBytes(Json());
  const nlohmann::ordered_json Ops = Document()["op_latency"];
  EXPECT_EQ(Ops["write"]["count"], 3);
  EXPECT_EQ(Ops["flush"]["count"], 3);
  EXPECT_EQ(Ops["read"]["count"], 3);
  EXPECT_EQ(Ops["trim_delete"]["count"], 1);
  std::vector<std::string> FromJson;
  for (const auto& [Name, Op] : Ops.items()) FromJson.push_back(LineOfJson(Name, Op, true));
  EXPECT_EQ(OpLines(Lines), FromJson);

  const std::string Metrics = ReadFileBytes(Prom());
  EXPECT_EQ(PromtoolVerdict(Prom()), "");
  for (const auto& [Name, Op] : Ops.items()) {
    // The folder as the text format writes a label value: a Windows path's backslashes doubled.
    const std::string Folder = std::regex_replace(HostPath(Run()), std::regex(R"(\\)"), R"(\\)");
    const std::string Labels = "{test_path=\"" + Folder + "\",op=\"" + Name + "\"";
    EXPECT_EQ(SampleValue(Metrics, "kelvarin_op_latency_seconds_count" + Labels + "}"), Op["count"]) << Name;
    EXPECT_EQ(SampleValue(Metrics, "kelvarin_op_latency_seconds_bucket" + Labels + ",le=\"+Inf\"}"),
              Op["count"])
        << Name;
  }
}

// Each pass of a repeated run keeps its tails; the highest write of the
// passes is the run's.
TEST_P(OpLatencyE2E, EveryPassKeepsTheTailsOfItsWritesAndTruncations) {
  const TChildResult Result =
      RunWith({"-totalsize", "256M", "-passes", "3", "-passmode", "recreate", "-jsonpath", HostPath(Json())});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_EQ(CheckSummary(Json(), {"finished", "0", "--passes", "3"}), "ok\n") << ReadFileBytes(Json());
  const nlohmann::ordered_json Doc = Document();
  EXPECT_EQ(Doc["op_latency"]["write"]["count"], 6);
  EXPECT_EQ(Doc["op_latency"]["big_delete"]["count"], 2);
  for (const nlohmann::ordered_json& Pass : Doc["passes"]) {
    EXPECT_TRUE(Pass["write_max_ns"].is_number_integer()) << Pass;
    EXPECT_TRUE(Pass["write_p99_99_ns"].is_null()) << Pass;  // 2 writes, not 10,000
  }
}

// -verifyonly times its reads too, and -latencystats shows them after its
// closing line.
TEST_P(OpLatencyE2E, VerifyOnlyShowsItsReads) {
  ASSERT_EQ(RunWith({"-totalsize", "256M", "-verify", "-keepfiles"}).ExitCode, 0);
  const TChildResult Result = RunWith({"-verifyonly", "-latencystats"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_GE(Lines.size(), 2u) << Result.Out;
  EXPECT_EQ(Lines[Lines.size() - 2], "Verify: the run ended cleanly; 0.25 GB flushed and intact");
  EXPECT_TRUE(std::regex_match(Lines.back(), std::regex(OpLinePattern("read", "2 ops")))) << Result.Out;
  // Without the option, nothing more.
  EXPECT_EQ(OpLines(SplitLines(RunWith({"-verifyonly"}).Out)), std::vector<std::string>{});
}

// The write line says whose times it shows as the [CLIFF] lines do: without
// -direct the writes end in the system's cache, at a queue depth or not;
// with it the line is the drive's, as it was. The other lines never say so.
TEST_P(OpLatencyE2E, TheWriteLineSaysWhoseTimesItShows) {
  const struct {
    std::vector<std::string> Args;
    bool Buffered;
  } Cases[] = {{{}, true},
               {{"-qd", "4", "-iosize", "1M"}, true},
               {{"-direct"}, false},
               {{"-direct", "-qd", "4", "-iosize", "1M"}, false}};
  for (const auto& Case : Cases) {
    std::vector<std::string> Args = {"-totalsize", "256M", "-latencystats", "-jsonpath", HostPath(Json())};
    Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
    const TChildResult Result = RunWith(Args);
    ASSERT_EQ(Result.ExitCode, 0) << Result.Out;
    const nlohmann::ordered_json Ops = Document()["op_latency"];
    std::vector<std::string> FromJson;
    for (const auto& [Name, Op] : Ops.items()) FromJson.push_back(LineOfJson(Name, Op, Case.Buffered));
    EXPECT_EQ(OpLines(SplitLinesWithoutStalls(Result.Out)), FromJson) << Result.Out;
    ASSERT_FALSE(FromJson.empty());
    EXPECT_EQ(FromJson.front().rfind("Latency write: ", 0), 0u) << FromJson.front();
  }
}

INSTANTIATE_FOR_BOTH_BUILDS(OpLatencyE2E);

// The TRIM workers' create-always opens on a file system that frees the old
// file's space slowly: trim_truncate shows the delay, the big file's writes do not.
class OpLatencySlowDriveE2E : public OpLatencyE2E {
 protected:
  void Mount(const TSlowFsOptions& AOptions) {
    FSlow = std::make_unique<TSlowFs>(FDir.Path().string(), AOptions);
    if (!FSlow->Available()) GTEST_SKIP() << FSlow->Reason();
  }
  std::unique_ptr<TSlowFs> FSlow;
};

TEST_P(OpLatencySlowDriveE2E, SlowTruncationsShowInTrimTruncate) {
  constexpr int kDelayMs = 60;
  Mount({.WriteDelayMs = 150, .TruncateDelayMs = kDelayMs});
  const fs::path Folder = fs::path(FSlow->MountPoint()) / "run";
  const TChildResult Result = RunChild(Command({"-testpath", HostPath(Folder), "-totalsize", "1G",
                                                "-latencystats", "-jsonpath", HostPath(Json())}),
                                       Options(), 600);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Out;
  std::smatch Match;
  std::string Line;
  for (const std::string& One : OpLines(SplitLines(Result.Out)))
    if (One.rfind("Latency trim_truncate: ", 0) == 0) Line = One;
  ASSERT_TRUE(std::regex_match(Line, Match,
                               std::regex(R"(Latency trim_truncate: \d+ ops, p50 (\d+(\.\d+)?) ms, .*)")))
      << Result.Out;
  EXPECT_GE(std::stod(Match[1]), kDelayMs) << Line;
  const nlohmann::ordered_json Op = Document()["op_latency"]["trim_truncate"];
  EXPECT_GE(Op["p50_ns"].get<std::int64_t>(), kDelayMs * 1000000LL) << Op.dump();
  EXPECT_GE(Op["min_ns"].get<std::int64_t>(), kDelayMs * 1000000LL) << Op.dump();
  EXPECT_EQ(Document()["op_latency"]["write"]["count"], 8);
}

INSTANTIATE_FOR_BOTH_BUILDS(OpLatencySlowDriveE2E);

}  // namespace
