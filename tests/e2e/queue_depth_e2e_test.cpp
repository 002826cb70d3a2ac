#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/summary_check.h"
#include "e2e/target.h"
#include "support/slow_fs.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr long long kChunk = 128ll << 20;

// The big file written at a queue depth (-qd, -iosize).
class QueueDepthE2E : public TargetTest {
 protected:
  fs::path Folder() const { return FDir.Path() / "run"; }
  static std::string ReadAll(const fs::path& APath) {
    std::ifstream In(APath, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }
  // The telemetry's WriteLatencyMs, a chunk a row.
  static std::vector<long long> ChunkLatencies(const fs::path& ACsv) {
    std::vector<long long> Latencies;
    std::istringstream Rows(ReadAll(ACsv));
    std::string Row;
    std::getline(Rows, Row);  // the header
    while (std::getline(Rows, Row)) {
      std::smatch Cells;
      if (std::regex_search(Row, Cells, std::regex("^[^,]+,[^,]+,(\\d+),")))
        Latencies.push_back(std::stoll(Cells[1]));
    }
    return Latencies;
  }
};

// The writes of a chunk at their own offsets, many in flight, put each block
// where it belongs: -verify's read-back and a later -verifyonly find every
// stamp, over new data every chunk and a file made anew for the second pass.
TEST_P(QueueDepthE2E, QueuedWritesPutEveryBlockWhereItBelongs) {
  const std::string Json = (FDir.Path() / "run.json").string();
  const TChildResult Result = Run({"-testpath", HostPath(Folder()), "-totalsize", "512M", "-qd", "4",
                                   "-iosize", "64K", "-verify", "-maxentropy", "-keepfiles", "-passes", "2",
                                   "-passmode", "recreate", "-jsonpath", HostPath(Json)});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Out << Result.Err;
  EXPECT_TRUE(
      std::regex_search(Result.Out, std::regex("Verify: 0\\.50 GB read back [^\\r\\n]*, 0 bad blocks")))
      << Result.Out;
  EXPECT_EQ(fs::file_size(Folder() / "bigfile.bin"), 4 * static_cast<std::uintmax_t>(kChunk));
  EXPECT_EQ(CheckSummary(Json, {"finished", "0", "--bytes", "1073741824", "--verify", "--passes", "2", "--qd",
                                "4", "--iosize", "65536"}),
            "ok\n");
  const TChildResult Check = Run({"-testpath", HostPath(Folder()), "-verifyonly"});
  EXPECT_EQ(Check.ExitCode, 0) << Check.Out;
  EXPECT_TRUE(std::regex_search(Check.Out, std::regex(", 0 bad blocks"))) << Check.Out;
}

// A write that the drive holds up holds up its chunk: the chunk's time runs
// to its last write's end, in the telemetry as everywhere.
TEST_P(QueueDepthE2E, AChunksTimeHoldsItsSlowestWrite) {
  constexpr int kDelayMs = 700;
  TSlowFs Slow(FDir.Path().string(), {.NthDelayMs = kDelayMs, .NthDelayEvery = 1000, .NthDelayAlign = 65536});
  if (!Slow.Available()) GTEST_SKIP() << Slow.Reason();
  const fs::path Run = fs::path(Slow.MountPoint()) / "run";
  const fs::path Csv = FDir.Path() / "t.csv";
  const TChildResult Result = this->Run({"-testpath", HostPath(Run), "-totalsize", "512M", "-qd", "4",
                                         "-iosize", "64K", "-telemetrypath", HostPath(Csv)});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Out << Result.Err;
  const std::vector<long long> Latencies = ChunkLatencies(Csv);
  ASSERT_EQ(Latencies.size(), 4u) << ReadAll(Csv);
  // 8192 writes: the 1000th, 2000th, ... at aligned offsets were slowed.
  const std::string Log = Slow.LogLines("nth delay: ");
  std::istringstream Lines(Log);
  std::string Line;
  int Delayed = 0;
  while (std::getline(Lines, Line)) {
    const long long Offset = std::stoll(Line.substr(std::string("nth delay: ").size()));
    ASSERT_LT(Offset / kChunk, 4) << Log;
    EXPECT_GE(Latencies[Offset / kChunk], kDelayMs) << "the chunk at " << Offset << "\n" << ReadAll(Csv);
    ++Delayed;
  }
  EXPECT_EQ(Delayed, 8) << Log;
}

// A stop waits for the writes in flight and ends the run as it always does:
// whole chunks, the closing line once, the files kept.
TEST_P(QueueDepthE2E, CtrlCEndsTheRunAfterTheWritesInFlight) {
  TChild Child(Command({"-testpath", HostPath(Folder()), "-totalsize", "64G", "-nopreallocate", "-qd", "32",
                        "-iosize", "1M", "-keepfiles"}),
               Options());
  const fs::path Big = Folder() / "bigfile.bin";
  WaitUntilFileHolds(Child, Big.string(), 256u << 20);
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(300);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "[WARNING] Graceful shutdown..."), Lines.end())
      << Result.Out;
  EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(),
                          [](const std::string& L) { return L.rfind("Complete. Avg: ", 0) == 0; }),
            1)
      << Result.Out;
  EXPECT_EQ(Lines.back(), "Files kept: " + HostPath(Folder()));
  const auto Size = fs::file_size(Big);
  EXPECT_EQ(Size % kChunk, 0u);
  EXPECT_LT(Size, 64ull << 30);
}

// Where the system refuses io_uring, a -qd run is refused before it touches
// anything; a run without -qd goes on there as ever.
TEST_P(QueueDepthE2E, ASystemThatRefusesIoUringRefusesTheRun) {
  if (Target().Windows) GTEST_SKIP() << "an I/O completion port has no filter to refuse it";
  auto Filtered = [this](const std::vector<std::string>& AArgs) {
    std::vector<std::string> Argv = Command(AArgs);
    Argv.insert(Argv.begin(), KELVARIN_NO_URING);
    return RunChild(Argv, Options());
  };
  const TChildResult Refused = Filtered({"-testpath", Folder().string(), "-qd", "8", "-totalsize", "128M"});
  EXPECT_EQ(Refused.Out,
            "Exception: -qd needs io_uring, which this system refuses: Operation not permitted\n");
  EXPECT_EQ(Refused.Err, "");
  EXPECT_EQ(Refused.ExitCode, 1);
  EXPECT_FALSE(fs::exists(Folder()));
  const TChildResult Plain = Filtered({"-testpath", Folder().string(), "-totalsize", "128M"});
  EXPECT_EQ(Plain.ExitCode, 0) << Plain.Out;
}

INSTANTIATE_FOR_BOTH_BUILDS(QueueDepthE2E);

// A drive that holds up one write in a hundred: the tail of the writes shows
// it and their middle does not, in the line and in the JSON summary alike,
// and a target below it is missed while one above the middle is met.
class QueueDepthSlowDriveE2E : public QueueDepthE2E {
 protected:
  static constexpr int kDelayMs = 400;
  // A time as the lines show it ("840 us", "4.10 ms", "1.20 s") in ns.
  static std::int64_t LineNs(const std::string& ATime) {
    std::smatch Parts;
    if (!std::regex_match(ATime, Parts, std::regex(R"(([0-9]+)(?:[.,]([0-9]+))? (us|ms|s))"))) return -1;
    const double Value = std::stod(Parts[1].str() + "." + (Parts[2].matched ? Parts[2].str() : "0"));
    const double Scale = Parts[3] == "us" ? 1e3 : Parts[3] == "ms" ? 1e6 : 1e9;
    return static_cast<std::int64_t>(Value * Scale + 0.5);
  }
};

TEST_P(QueueDepthSlowDriveE2E, OneSlowWriteInAHundredIsTheTailOfTheWrites) {
  TSlowFs Slow(FDir.Path().string(), {.NthDelayMs = kDelayMs, .NthDelayEvery = 100, .NthDelayAlign = 65536});
  if (!Slow.Available()) GTEST_SKIP() << Slow.Reason();
  const fs::path Run = fs::path(Slow.MountPoint()) / "run";
  const std::string Json = (FDir.Path() / "run.json").string();
  // 2048 writes of 64 KiB, 20 of them slowed.
  auto RunWith = [&](const std::string& AQos) {
    return this->Run({"-testpath", HostPath(Run), "-totalsize", "128M", "-qd", "4", "-iosize", "64K",
                      "-latencystats", "-jsonpath", HostPath(Json), "-qos", AQos});
  };
  const TChildResult Missed = RunWith("write:p99.9=200ms");
  EXPECT_EQ(Missed.ExitCode, 1) << Missed.Out << Missed.Err;
  std::string Line;
  for (const std::string& One : SplitLinesWithoutStalls(Missed.Out))
    if (One.rfind("Latency write: ", 0) == 0) Line = One;
  std::smatch Figures;
  ASSERT_TRUE(std::regex_search(
      Line, Figures, std::regex(R"(^Latency write: 2048 ops, p50 ([^,]+), p99 [^,]+, p99\.9 ([^,]+), )")))
      << Missed.Out;
  EXPECT_LT(LineNs(Figures[1]), kDelayMs * 1000000LL) << Line;
  EXPECT_GE(LineNs(Figures[2]), kDelayMs * 1000000LL) << Line;
  EXPECT_TRUE(std::regex_search(Missed.Out, std::regex(R"(QoS: write p99\.9 [^,]+, target 200 ms: missed)")))
      << Missed.Out;

  const nlohmann::ordered_json Doc = nlohmann::ordered_json::parse(ReadAll(Json));
  EXPECT_EQ(Doc["outcome"], "qos_missed");
  const nlohmann::ordered_json& Write = Doc["op_latency"]["write"];
  EXPECT_EQ(Write["count"], Doc["bytes_written"].get<std::int64_t>() / 65536) << Write.dump();
  EXPECT_EQ(Write["count"], 2048);
  EXPECT_LT(Write["p50_ns"].get<std::int64_t>(), kDelayMs * 1000000LL) << Write.dump();
  EXPECT_GE(Write["p99_9_ns"].get<std::int64_t>(), kDelayMs * 1000000LL) << Write.dump();
  EXPECT_EQ(CheckSummary(Json, {"qos_missed", "1", "--bytes", "134217728", "--qos",
                                "write:p99.9=200ms=missed", "--qd", "4", "--iosize", "65536"}),
            "ok\n");

  const TChildResult Met = RunWith("write:p50=100ms");
  EXPECT_EQ(Met.ExitCode, 0) << Met.Out << Met.Err;
  EXPECT_TRUE(std::regex_search(Met.Out, std::regex(R"(QoS: write p50 [^,]+, target 100 ms: met)")))
      << Met.Out;
  EXPECT_EQ(nlohmann::ordered_json::parse(ReadAll(Json))["outcome"], "finished");
}

INSTANTIATE_FOR_BOTH_BUILDS(QueueDepthSlowDriveE2E);

}  // namespace
