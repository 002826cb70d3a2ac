#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "e2e/prometheus_tools.h"
#include "e2e/summary_check.h"
#include "e2e/target.h"
#include "support/slow_fs.h"

namespace fs = std::filesystem;

namespace {

// Runs on a file system that is slow where the test says: a drive that stalls.
class SlowDriveE2E : public TargetTest {
 protected:
  void Mount(const TSlowFsOptions& AOptions) {
    FSlow = std::make_unique<TSlowFs>(FDir.Path().string(), AOptions);
    if (!FSlow->Available()) GTEST_SKIP() << FSlow->Reason();
  }
  fs::path Run() const { return fs::path(FSlow->MountPoint()) / "run"; }
  std::vector<std::string> Args(const std::vector<std::string>& AExtra) const {
    std::vector<std::string> Args = {"-testpath", HostPath(Run())};
    Args.insert(Args.end(), AExtra.begin(), AExtra.end());
    return Command(Args);
  }
  static std::vector<std::string> Matching(const std::vector<std::string>& ALines,
                                           const std::string& APattern) {
    std::vector<std::string> Result;
    for (const auto& Line : ALines)
      if (std::regex_match(Line, std::regex(APattern))) Result.push_back(Line);
    return Result;
  }
  std::unique_ptr<TSlowFs> FSlow;
};

TEST_P(SlowDriveE2E, SlowChunksGiveStallLinesAndAdaptiveWorkers) {
  Mount({.WriteDelayMs = 2300, .FirstN = 2});
  TChild Child(Args({"-totalsize", "512M", "-nopreallocate", "-adaptivetrim"}), Options());
  bool SawAdaptiveFile = false;
  while (Child.Running()) {
    SawAdaptiveFile = SawAdaptiveFile || fs::exists(Run() / "trim_200.tmp");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const TChildResult Result = Child.Wait(120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLines(Result.Out);
  // The two slowed chunks stall; a slow machine (a sanitizer build) may add more.
  EXPECT_EQ(Matching(Lines, R"(\[STALL\] Write: \d{4,5}ms at 0\.(13|25)GB)").size(), 2u) << Result.Out;
  const auto Spawns = Matching(Lines, R"(\[ADAPTIVE\] Latency \d{4,5}ms\. Spawning TRIM thread 20\d)");
  ASSERT_GE(Spawns.size(), 2u) << Result.Out;
  EXPECT_NE(Spawns[0].find("thread 200"), std::string::npos);
  EXPECT_NE(Spawns[1].find("thread 201"), std::string::npos);
  EXPECT_TRUE(SawAdaptiveFile);
  // Every worker, the adaptive ones too, was joined and took its file along.
  EXPECT_FALSE(fs::exists(Run()));
}

TEST_P(SlowDriveE2E, LatencyStatsCountTheChunksTheTestSlowed) {
  Mount({.WriteDelayMs = 1300, .DelayAfterMiB = 256, .FirstN = 2});
  const TChildResult Result = RunChild(Args({"-totalsize", "1G", "-latencystats"}), Options(), 120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLines(Result.Out);
  // Eight chunks, the third and fourth slowed: p50 is a fast one, p90 a slow one.
  std::smatch M;
  const auto Stats = Matching(Lines, "Latency: .*");
  ASSERT_EQ(Stats.size(), 1u) << Result.Out;
  ASSERT_TRUE(std::regex_match(
      Stats[0], M,
      std::regex(R"(Latency: p50 (\d+)ms \| p90 (\d+)ms \| p99 (\d+)ms \| p99\.9 (\d+)ms \| )"
                 R"(max (\d+)ms \| over 1000ms: (\d+) chunks, (\d+)ms total, longest (\d+)ms)")))
      << Stats[0];
  EXPECT_LT(std::stoi(M[1]), 1000);
  EXPECT_GE(std::stoi(M[2]), 1300);
  EXPECT_EQ(M[3], M[5]);
  EXPECT_EQ(M[4], M[5]);
  EXPECT_EQ(M[8], M[5]);
  EXPECT_GE(std::stoi(M[6]), 2);  // a slow machine may add a slow chunk of its own
  EXPECT_GE(std::stoi(M[7]), 2 * 1300);
}

TEST_P(SlowDriveE2E, TheWatchdogReportsAWriteThatHangs) {
  Mount({.WriteDelayMs = 8000, .FirstN = 1});
  const TChildResult Result =
      RunChild(Args({"-totalsize", "256M", "-nopreallocate", "-watchdog", "-latencystats"}), Options(), 120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLines(Result.Out);
  // Once past 5 s (a loaded machine may report a little late), and not again before 10 s.
  const auto InFlight = Matching(Lines, R"(\[STALL\] Write in flight: ([5-9]\d{3})ms at 0\.00GB)");
  EXPECT_EQ(InFlight.size(), 1u) << Result.Out;
  // Then the write returns and gets its ordinary stall line.
  EXPECT_EQ(Matching(Lines, R"(\[STALL\] Write: \d{4,5}ms at 0\.13GB)").size(), 1u) << Result.Out;
}

// A log redirected to a file, as a lab's loop keeps it, read while the
// drive hangs: every line printed so far is in it, whole, the watchdog's too.
TEST_P(SlowDriveE2E, ARedirectedLogHoldsTheWatchdogLineWhileTheWriteHangs) {
  Mount({.HoldOp = "write"});
  TChildOptions Options = this->Options();
  Options.StdoutPath = FDir.Sub("run.log");
  TChild Child(Args({"-totalsize", "256M", "-nopreallocate", "-watchdog"}), Options);
  ASSERT_TRUE(FSlow->WaitForLogLine("held: write bigfile.bin", 120)) << FSlow->Log();
  const bool Seen = WaitForFileText(Options.StdoutPath, "[STALL] Write in flight: ", 60);
  // Read before the write is let go; the line has had a moment to end.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string Log = ReadFileBytes(Options.StdoutPath);
  while (Log.size() < NL().size() || Log.substr(Log.size() - NL().size()) != NL()) {
    if (std::chrono::steady_clock::now() >= Deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Log = ReadFileBytes(Options.StdoutPath);
  }
  ASSERT_TRUE(Child.Running());
  FSlow->Release();
  const TChildResult Result = Child.Wait(120);
  EXPECT_EQ(Result.ExitCode, 0) << ReadFileBytes(Options.StdoutPath);
  EXPECT_TRUE(Seen) << Log;
  const auto Lines = SplitLines(Log);
  ASSERT_EQ(Lines.size(), 5u) << Log;
  EXPECT_EQ(Log.substr(Log.size() - NL().size()), NL()) << Log;
  EXPECT_EQ(Lines[0], "Safe: Low pressure. 1x TRIM thread. No prealloc = NTFS fragmentation stress.");
  EXPECT_EQ(Lines[1], "Path: " + HostPath(Run()));
  EXPECT_EQ(Lines[2], "Flush: OnGB | Adaptive: False | SMART: False | NVMeLogs: False");
  EXPECT_EQ(Lines[3], "Options: -testpath " + HostPath(Run()) + " -totalsize 256M -nopreallocate -watchdog");
  EXPECT_TRUE(std::regex_match(Lines[4], std::regex(R"(\[STALL\] Write in flight: \d{4,5}ms at 0\.00GB)")))
      << Lines[4];
}

struct TDeletionStopCase {
  const char* Name;
  std::vector<std::string> Extra;
  std::vector<std::string> AfterTheClosingLine;
  std::set<std::string> Kept;
  int FolderFlushesBefore;  // of the folder, before the deletion's
};

// A Ctrl+C while a recreate pass deletes the big file (the drive holds the
// deletion until the handler has taken the stop): the run ends there, and
// makes no file for a pass it will not write.
TEST_P(SlowDriveE2E, ACtrlCDuringARecreateDeletionEndsTheRunWithoutMakingTheFile) {
  const std::vector<TDeletionStopCase> Cases = {
      {"plain", {}, {}, {}, 0},
      // The kept evidence's names are flushed through their folder once the big file is made.
      {"-verify",
       {"-verify"},
       {"Verify: nothing to read back: the stop came while bigfile.bin was deleted"},
       {"bigfile.journal"},
       1}};
  for (const TDeletionStopCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Under wine the file is unlinked by the wine server, which would hold
    // the handler too: the deletion's folder flush is held there instead.
    const bool Wine = Target().Windows;
    Mount({.HoldOp = Wine ? "fsyncdir" : "unlink",
           .HoldMatch = Wine ? "run" : "bigfile.bin",
           .HoldSkip = Wine ? Case.FolderFlushesBefore : 0});
    TChildOptions Options = this->Options();
    Options.StdoutPath = FDir.Sub("out.txt");
    std::vector<std::string> Extra = {"-totalsize", "256M",     "-passes",   "3",
                                      "-passmode",  "recreate", "-keepfiles"};
    Extra.insert(Extra.end(), Case.Extra.begin(), Case.Extra.end());
    TChild Child(Args(Extra), Options);
    ASSERT_TRUE(FSlow->WaitForLogLine(Wine ? "held: fsyncdir run" : "held: unlink bigfile.bin", 120))
        << FSlow->Log();
    Child.Signal(SIGINT);
    EXPECT_TRUE(WaitForFileText(Options.StdoutPath, "[WARNING] Graceful shutdown..." + NL(), 30));
    FSlow->Release();
    const TChildResult Result = Child.Wait(120);
    const std::string Out = ReadFileBytes(Options.StdoutPath);
    EXPECT_EQ(Result.ExitCode, 0) << Out;
    auto Lines = SplitLinesWithoutStalls(Out);
    // The handler's lines, and those the machine's own write cache may add.
    std::erase_if(Lines, [](const std::string& ALine) {
      return ALine.empty() || ALine == "[WARNING] Graceful shutdown..." || ALine.rfind("[CLIFF] ", 0) == 0 ||
             ALine.rfind("Cache: ", 0) == 0;
    });
    std::vector<std::string> Patterns = {
        R"(Safe: Low pressure\. 1x TRIM thread\. Prealloc\.)",
        "Path: .*",
        R"(Flush: OnGB \| Adaptive: False \| SMART: False \| NVMeLogs: False)",
        R"(Options: -testpath .* -totalsize 256M -passes 3 -passmode recreate -keepfiles( -verify)?)",
        R"(Pre-allocating 0 GB\.\.\.)",
        R"(Pass 1: 0\.25 GB in 0:00:\d\d, \d+ MB/s, slowest chunk \d+ms)",
        R"(\[PASS\] 2 of 3)",
        R"(\[PASS\] Deleting bigfile\.bin took \d+ms)",
        R"(Pass 2: 0\.00 GB in 0:00:00, 0 MB/s, slowest chunk 0ms)",
        R"(Complete\. Avg: \d+\.\d\d MB/s)"};
    Patterns.insert(Patterns.end(), Case.AfterTheClosingLine.begin(), Case.AfterTheClosingLine.end());
    Patterns.push_back("Files kept: .*");
    ASSERT_EQ(Lines.size(), Patterns.size()) << Out;
    for (std::size_t I = 0; I < Lines.size(); ++I)
      EXPECT_TRUE(std::regex_match(Lines[I], std::regex(Patterns[I]))) << Lines[I] << " !~ " << Patterns[I];
    std::set<std::string> Left;
    for (const auto& Entry : fs::directory_iterator(Run())) Left.insert(Entry.path().filename().string());
    EXPECT_EQ(Left, Case.Kept);
    FSlow.reset();
  }
}

TEST_P(SlowDriveE2E, ASlowProbeGivesProbeStallLines) {
  Mount({.WriteDelayMs = 600, .StatDelayMs = 700});
  const TChildResult Result =
      RunChild(Args({"-totalsize", "1G", "-nopreallocate", "-latencystats"}), Options(), 120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLines(Result.Out);
  std::vector<int> Probes;
  std::smatch Match;
  for (const auto& Line : Lines)
    if (std::regex_match(Line, Match, std::regex(R"(\[STALL\] I/O probe: (\d+)ms)")))
      Probes.push_back(std::stoi(Match[1]));
  ASSERT_GE(Probes.size(), 1u) << Result.Out;
  for (int Ms : Probes) EXPECT_GE(Ms, 700);
  // The summary counts the stalls until the loop ended; the monitor may add more during the stop
  // (under wine one probe is three queries, 2.1 s).
  const auto Summary = Matching(Lines, R"(Probe stalls: \d+, longest \d+ms)");
  ASSERT_EQ(Summary.size(), 1u) << Result.Out;
  std::regex_match(Summary[0], Match, std::regex(R"(Probe stalls: (\d+), longest (\d+)ms)"));
  const auto Counted = static_cast<std::size_t>(std::stoi(Match[1]));
  EXPECT_GE(Counted, 1u) << Result.Out;
  EXPECT_LE(Counted, Probes.size()) << Result.Out;
  EXPECT_GE(std::stoi(Match[2]), 700);
}

TEST_P(SlowDriveE2E, ATelemetryRowThatFindsTheDiskFullEndsTheRunAndKeepsTheRowsBefore) {
  // The header and three rows fit (72 + 3 x 41 bytes); the fourth row does not.
  Mount({.FullAfterBytes = 3 + 69 + 2 + 3 * 41 + 20});
  const fs::path Csv = fs::path(FSlow->MountPoint()) / "telemetry.csv";
  const TChildResult Result = RunChild(Command({"-testpath", HostPath(FDir.Path() / "run"), "-totalsize",
                                                "1G", "-telemetrypath", HostPath(Csv)}),
                                       Options(), 120);
  EXPECT_EQ(Result.ExitCode, 1);
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines.back(), "EWriteError: Stream write error") << Result.Out;
  EXPECT_EQ(Result.Out.find("Complete. Avg: "), std::string::npos);
  // The stop sequence and the cleanup ran first: nothing of the run is left.
  EXPECT_FALSE(fs::exists(FDir.Path() / "run"));
  const std::string Bytes = ReadFileBytes(Csv.string());
  std::size_t Rows = 0;
  for (std::size_t At = 0; (At = Bytes.find("\r\n", At)) != std::string::npos; At += 2) ++Rows;
  EXPECT_EQ(Rows, 4u) << Bytes;  // the header and three whole rows
  EXPECT_EQ(Bytes.substr(Bytes.size() - 2), "\r\n");
}

TEST_P(SlowDriveE2E, ATrimWorkerStuckAtTheEndIsReportedWhileTheJoinWaits) {
  // Every write of trim_0.tmp takes about 12 s (4 MiB at 384 s a 128 MiB), so
  // the worker is still in its first one when the run has written its chunk.
  Mount({.WriteDelayMs = 384000, .WriteMatch = "trim_0.tmp"});
  const TChildResult Result = RunChild(Args({"-totalsize", "128M", "-watchdog"}), Options(), 120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLines(Result.Out);
  const auto Complete = std::find_if(Lines.begin(), Lines.end(), [](const std::string& ALine) {
    return ALine.rfind("Complete. Avg: ", 0) == 0;
  });
  ASSERT_NE(Complete, Lines.end()) << Result.Out;
  const auto Waiting = Matching(std::vector<std::string>(Complete, Lines.end()),
                                R"(\[STALL\] Waiting for TRIM worker 0: \d{4,5}ms)");
  ASSERT_GE(Waiting.size(), 1u) << Result.Out;
  EXPECT_GE(std::stoi(Waiting[0].substr(Waiting[0].rfind(' ') + 1)), 5000);
  // The worker was joined all the same and took its file along.
  EXPECT_FALSE(fs::exists(Run()));
}

// A TRIM worker whose disk is full says so once and tries again at its pause;
// the fixture's disk has room again after three refused writes, as when space
// is freed, and the worker says that it works again.
TEST_P(SlowDriveE2E, ATrimWorkerOnAFullDiskSaysSoOnceAndWhenItWorksAgain) {
  Mount({.WriteDelayMs = 2500, .FullAfterBytes = 65536, .FullMatch = "trim_0.tmp", .FullRefusals = 3});
  const fs::path Trim = fs::path(FSlow->BackingDir()) / "run" / "trim_0.tmp";
  TChild Child(Args({"-totalsize", "1G", "-nopreallocate"}), Options());
  // Until a cycle wrote the worker's whole 4 MiB; then the run is stopped.
  const auto WroteItAll = [&] {
    std::error_code Error;
    return fs::file_size(Trim, Error) == 4u << 20;
  };
  while (Child.Running() && !WroteItAll()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Child.Signal(SIGINT);
  const TChildResult Result = Child.Wait(120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  EXPECT_EQ(FSlow->LogLines("full: "), "full: refused 1\nfull: refused 2\nfull: refused 3\n");
  // The system's text for the full disk (wine's own for ERROR_DISK_FULL).
  const std::string Full = Target().Windows ? "Disk full" : "No space left on device";
  const auto Lines = SplitLines(Result.Out);
  const auto Warnings = Matching(Lines, R"(\[WARNING\] TRIM worker .*)");
  EXPECT_EQ(Warnings, (std::vector<std::string>{
                          "[WARNING] TRIM worker 0 fails (" + Full + "): trying again every 100 ms",
                          "[WARNING] TRIM worker 0 works again"}))
      << Result.Out;
  EXPECT_FALSE(fs::exists(Run()));
}

INSTANTIATE_FOR_BOTH_BUILDS(SlowDriveE2E);

// Faults of the drive that take no timing: these run beside the other tests.
class DriveFaultsE2E : public SlowDriveE2E {};

TEST_P(DriveFaultsE2E, AFlushTheDriveRefusesFailsTheRunAfterTheWholeCleanup) {
  Mount({.FsyncErrorMatch = "bigfile.bin"});
  const TChildResult Result = RunChild(Args({"-totalsize", "256M", "-flushmode", "always"}), Options(), 120);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Out;
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  ASSERT_EQ(Lines.size(), 6u) << Result.Out;
  EXPECT_EQ(Lines[2], "Flush: Always | Adaptive: False | SMART: False | NVMeLogs: False");
  EXPECT_EQ(Lines[3], "Pre-allocating 0 GB...");
  // The system's own code and text for the refused flush; no closing line.
  if (Target().Windows)
    EXPECT_TRUE(std::regex_match(Lines[4], std::regex(R"(EOSError: System Error\.  Code: \d+\.)")))
        << Lines[4];
  else
    EXPECT_EQ(Lines[4] + NL() + Lines[5], "EOSError: System Error.  Code: 5." + NL() + "Input/output error");
  EXPECT_EQ(Result.Out.find("Complete. Avg: "), std::string::npos);
  // The stop sequence and the cleanup ran before the error line.
  EXPECT_FALSE(fs::exists(Run()));
}

// A folder flush that fails after the big file's deletion is said with the
// system's text, right after the pass's line, and the run goes on: the
// deletion's durability is none of the drive's data. Wine sends the file
// system no flush of a folder.
TEST_P(DriveFaultsE2E, AFolderFlushThatFailsAfterADeletionIsAWarningAndTheRunGoesOn) {
  if (Target().Windows) GTEST_SKIP() << "wine sends the file system no flush of a folder";
  Mount({.FsyncErrorMatch = "run"});
  const TChildResult Result =
      RunChild(Args({"-totalsize", "128M", "-passes", "3", "-passmode", "recreate"}), Options(), 120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  const std::string Warning =
      "[WARNING] The deletion of bigfile.bin cannot be flushed (Input/output error): the file system "
      "commits it in its own time";
  EXPECT_EQ(Matching(Lines, R"(\[WARNING\].*)"), std::vector<std::string>(2, Warning)) << Result.Out;
  for (const char* Pass : {"[PASS] 2 of 3", "[PASS] 3 of 3"}) {
    const auto At = std::find(Lines.begin(), Lines.end(), Pass);
    ASSERT_LT(At + 2, Lines.end()) << Result.Out;
    EXPECT_EQ(At[1], Warning) << Result.Out;
    EXPECT_TRUE(std::regex_match(At[2], std::regex(R"(\[PASS\] Deleting bigfile\.bin took \d+ms)"))) << At[2];
  }
  EXPECT_EQ(Matching(Lines, R"(Pass \d: 0\.13 GB in .*)").size(), 3u) << Result.Out;
  EXPECT_FALSE(fs::exists(Run()));
}

// A folder the run may not read cannot be flushed itself: after a deletion its
// whole file system is, through the folder above it, and the run says nothing.
TEST_P(DriveFaultsE2E, AFolderThatCannotBeReadIsFlushedThroughItsFileSystemAfterADeletion) {
  if (Target().Windows) GTEST_SKIP() << "wine cannot open a folder that may not be read";
  Mount({.OpendirErrorMatch = "run"});
  const TChildResult Result =
      RunChild(Args({"-totalsize", "128M", "-passes", "2", "-passmode", "recreate"}), Options(), 120);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
  const auto Lines = SplitLinesWithoutStalls(Result.Out);
  EXPECT_EQ(
      Matching(Lines, R"(\[WARNING\].*)"),
      std::vector<std::string>{
          "[WARNING] This folder cannot be held (Permission denied): a second run here would not be refused"})
      << Result.Out;
  EXPECT_EQ(Matching(Lines, R"(\[PASS\] Deleting bigfile\.bin took \d+ms)").size(), 1u) << Result.Out;
}

TEST_P(DriveFaultsE2E, OutputThatCannotBeWrittenAtTheEndFailsTheRun) {
  // Redirected output goes out line by line as each ends; the disk that holds
  // it has room for every line but the closing one.
  // Where the run's folder will be, once the file system is mounted.
  const fs::path Folder = fs::canonical(FDir.Path()) / "mnt" / "run";
  const std::string Json = FDir.Sub("summary.json"), Prom = FDir.Sub("kelvarin.prom");
  const std::string Written =
      Text({"Safe: Low pressure. 1x TRIM thread. Prealloc.", "Path: " + HostPath(Folder),
            "Flush: OnGB | Adaptive: False | SMART: False | NVMeLogs: False",
            "Options: -testpath " + HostPath(Folder) + " -totalsize 0 -jsonpath " + HostPath(Json) +
                " -metricsfile " + HostPath(Prom),
            "Pre-allocating 0 GB..."});
  Mount({.FullAfterBytes = static_cast<long long>(Written.size()), .FullMatch = "out.txt"});
  const fs::path Out = fs::path(FSlow->MountPoint()) / "out.txt";
  TChildOptions Options = this->Options();
  Options.StdoutPath = Out.string();
  // Both lab files, off the full disk, come after the last line: they tell the failure.
  const TChildResult Result = RunChild(Command({"-testpath", HostPath(Folder), "-totalsize", "0", "-jsonpath",
                                                HostPath(Json), "-metricsfile", HostPath(Prom)}),
                                       Options, 120);
  EXPECT_EQ(Result.ExitCode, 1) << Result.Err;
  EXPECT_EQ(ReadFileBytes(Out.string()), Written);
  if (FindProgram("python3").empty())
    ADD_FAILURE() << "python3 is not installed";
  else
    EXPECT_EQ(CheckSummary(Json, {"failed", "1", "--bytes", "0", "--error-kind", "EInOutError"}), "ok\n");
  EXPECT_EQ(SampleValue(ReadFileBytes(Prom), "kelvarin_run_finished"), 3);
  EXPECT_EQ(PromtoolVerdict(Prom), "");
}

INSTANTIATE_FOR_BOTH_BUILDS(DriveFaultsE2E);

// Two runs on one folder: the second is refused before it touches anything.
class SecondRunE2E : public SlowDriveE2E {};

TEST_P(SecondRunE2E, ASecondRunInTheFolderIsRefusedAndTheFirstKeepsEveryFile) {
  // Sixteen chunks of at least 700 ms each: the first run is still writing
  // when the second one is done, also on a loaded machine under wine.
  Mount({.WriteDelayMs = 700});
  for (const bool Keep : {false, true}) {
    SCOPED_TRACE(Keep ? "-keepfiles" : "without -keepfiles");
    std::vector<std::string> FirstArgs = {"-totalsize", "2G"};
    if (Keep) FirstArgs.push_back("-keepfiles");
    TChild First(Args(FirstArgs), Options());
    for (int I = 0; I < 2000 && !fs::exists(Run() / "bigfile.bin"); ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(Run() / "bigfile.bin"));

    // Another spelling of the same folder meets the same hold.
    const std::string Other = HostPath(fs::path(FSlow->MountPoint()) / "." / "run");
    const TChildResult Second =
        RunChild(Command({"-testpath", Other, "-totalsize", "1G", "-keepfiles"}), Options(), 120);
    EXPECT_EQ(Second.Out,
              Text({"EInOutError: Another Kelvarin run is using this folder", "[" + Other + "]"}));
    EXPECT_EQ(Second.ExitCode, 1);
    ASSERT_TRUE(First.Running()) << "the first run ended before the second was refused";
    EXPECT_EQ(fs::file_size(Run() / "probe.tmp"), 1u);
    EXPECT_TRUE(fs::exists(Run() / "trim_0.tmp"));

    const TChildResult Result = First.Wait(120);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
    const auto Lines = SplitLinesWithoutStalls(Result.Out);
    ASSERT_FALSE(Lines.empty());
    if (Keep) {
      EXPECT_EQ(Lines.back(), "Files kept: " + HostPath(Run())) << Result.Out;
      EXPECT_EQ(fs::file_size(Run() / "bigfile.bin"), 2ull << 30);
      EXPECT_EQ(std::distance(fs::directory_iterator(Run()), fs::directory_iterator()), 1);
      fs::remove_all(Run());
    } else {
      EXPECT_EQ(Lines.back().rfind("Complete. Avg: ", 0), 0u) << Result.Out;
      EXPECT_FALSE(fs::exists(Run()));
    }
  }
}

INSTANTIATE_FOR_BOTH_BUILDS(SecondRunE2E);

}  // namespace
