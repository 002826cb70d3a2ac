#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "e2e/target.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace fs = std::filesystem;

namespace {

class FaultsE2E : public TargetTest {
 protected:
  fs::path Run() const { return FDir.Path() / "run"; }
  // Waits until the loop has written ABytes of the big file (or the run ended).
  static void WaitForBigFile(TChild& AChild, const fs::path& ABig, std::uintmax_t ABytes) {
    std::error_code Ignored;
    while (AChild.Running() && !(fs::exists(ABig, Ignored) && fs::file_size(ABig, Ignored) >= ABytes))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<std::string> LongRun(const fs::path& AFolder) const {
    return Command({"-testpath", HostPath(AFolder), "-mode", "torture", "-totalsize", "64G", "-nopreallocate",
                    "-flushmode", "always"});
  }
};

TEST_P(FaultsE2E, TrimWorkersOnAFullDiskSayItOnceRetryAndTheRunEndsCleanly) {
  TTmpfs Disk(FDir.Sub("disk"), 200LL << 20);
  if (!Disk.Available()) GTEST_SKIP() << Disk.Reason();
  WriteFileBytes(FDir.Sub("disk") + "/mine.txt", "the user's");
  for (int Round = 0; Round < 3; ++Round) {
    const TChildResult Result =
        RunChild(Command({"-testpath", HostPath(FDir.Path() / "disk" / "run"), "-mode", "torture",
                          "-totalsize", "128M", "-nopreallocate"}),
                 Options(), 300);
    ASSERT_FALSE(Result.TimedOut);
    auto Lines = SplitLinesWithoutStalls(Result.Out);
    // A worker's warnings may come at any moment, up to the stop sequence:
    // its failure once, then its recovery once, in turn.
    const std::regex Warning(
        R"(\[WARNING\] TRIM worker (\d+) (fails \(.+\): trying again every \d+ ms|works again))");
    std::map<std::string, bool> Failing;
    std::erase_if(Lines, [&](const std::string& ALine) {
      std::smatch Match;
      if (!std::regex_match(ALine, Match, Warning)) return false;
      const bool Fails = Match[2].str() != "works again";
      EXPECT_NE(Failing[Match[1].str()], Fails) << Result.Out;
      Failing[Match[1].str()] = Fails;
      return true;
    });
    ASSERT_GE(Lines.size(), 4u) << Result.Out;
    if (Result.ExitCode == 1) {
      // The chunk itself found no room: the system error, after the cleanup.
      EXPECT_TRUE(
          std::regex_match(Lines[Lines.size() - 2], std::regex(R"(EOSError: System Error\.  Code: \d+\.)")))
          << Result.Out;
    } else {
      EXPECT_EQ(Result.ExitCode, 0) << Result.Out;
      EXPECT_EQ(Lines.back().rfind("Complete. Avg: ", 0), 0u) << Result.Out;
    }
    EXPECT_FALSE(fs::exists(FDir.Path() / "disk" / "run"));
    EXPECT_EQ(ReadFileBytes(FDir.Sub("disk") + "/mine.txt"), "the user's");
  }
}

TEST_P(FaultsE2E, TheFolderTheProbeOrATrimFileVanishingMidRunIsNoFailure) {
  for (const std::string Victim : {"probe.tmp", "trim_0.tmp", ""}) {
    TChild Child(LongRun(Run()), Options());
    WaitForBigFile(Child, Run() / "bigfile.bin", 256u << 20);
    std::error_code Ignored;
    if (Victim.empty())
      fs::remove_all(Run(), Ignored);  // the whole folder, open files and all
    else
      fs::remove(Run() / Victim, Ignored);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the monitor probes once a second
    Child.Signal(SIGINT);
    const TChildResult Result = Child.Wait(300);
    EXPECT_EQ(Result.ExitCode, 0) << "victim " << Victim << "\n" << Result.Out;
    EXPECT_NE(Result.Out.find("Complete. Avg: "), std::string::npos) << Result.Out;
    EXPECT_FALSE(fs::exists(Run())) << "victim " << Victim;
  }
}

// The seed of the random moments: KELVARIN_E2E_SEED replays a failed run's.
unsigned MomentsSeed() {
  const char* Given = std::getenv("KELVARIN_E2E_SEED");
  if (Given != nullptr && *Given != '\0') return static_cast<unsigned>(std::stoul(Given));
  return std::random_device{}();
}

// Interrupts at random moments: before the handler, during pre-allocation,
// in the loop, in the stop sequence and the cleanup.
TEST_P(FaultsE2E, InterruptsAtRandomMomentsNeverHangCrashOrTouchTheUsersFiles) {
  const int Runs = Target().Windows ? 15 : 35;
  const unsigned Seed = MomentsSeed();
  std::cout << Target().Name << ": moments from seed " << Seed << " (KELVARIN_E2E_SEED=" << Seed
            << " replays them)\n";
  RecordProperty("seed", std::to_string(Seed));
  SCOPED_TRACE("KELVARIN_E2E_SEED=" + std::to_string(Seed));
  std::mt19937 Random(Seed);
  int Graceful = 0, Early = 0, Finished = 0;
  fs::create_directories(Run());
  WriteFileBytes((Run() / "mine.txt").string(), "the user's");
  for (int I = 0; I < Runs; ++I) {
    // One run in five right at the start, where the handler may not stand yet.
    const int DelayMs = std::uniform_int_distribution<int>(0, I % 5 == 0 ? 3 : 1500)(Random);
    TChild Child(Command({"-testpath", HostPath(Run()), "-mode", "torture", "-totalsize", "2G", "-flushmode",
                          "always"}),
                 Options());
    std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
    const bool WasRunning = Child.Running();
    Child.Signal(SIGINT);
    if (DelayMs % 3 == 0) Child.Signal(SIGINT);  // twice in a row, now and then
    const TChildResult Result = Child.Wait(120);
    ASSERT_FALSE(Result.TimedOut) << "run " << I << " interrupted after " << DelayMs << " ms";
    EXPECT_EQ(ReadFileBytes((Run() / "mine.txt").string()), "the user's");
    const bool Warned = Result.Out.find("[WARNING] Graceful shutdown...") != std::string::npos;
    const bool Completed = Result.Out.find("Complete. Avg: ") != std::string::npos;
    // Wine ends a process that has no handler yet with exit code 0 and no
    // closing line (0x3A, STATUS_CONTROL_C_EXIT's low byte, once the
    // program's own stands); that is an early end like the signal's default action.
    if (Result.ExitCode == 0 && (Warned || Completed)) {
      (Warned ? Graceful : Finished)++;
      // A graceful end leaves none of the run's files.
      for (const char* Name : {"bigfile.bin", "probe.tmp", "trim_0.tmp", "trim_7.tmp"})
        EXPECT_FALSE(fs::exists(Run() / Name)) << Name << " after " << DelayMs << " ms";
    } else {
      // Before the handler the signal ends the process at once, as it should.
      EXPECT_TRUE(WasRunning);
      if (Result.ExitCode == 0) {
        EXPECT_TRUE(Target().Windows) << Result.Out;
      }
      EXPECT_EQ(Result.Out.find("[WARNING]"), std::string::npos) << Result.Out;
      ++Early;
      std::error_code Ignored;
      for (const char* Name : {"bigfile.bin", "probe.tmp"}) fs::remove(Run() / Name, Ignored);
    }
  }
  RecordProperty("graceful", Graceful);
  RecordProperty("early", Early);
  RecordProperty("finished", Finished);
  std::cout << Target().Name << ": " << Runs << " interrupted runs: " << Graceful << " graceful, " << Early
            << " ended before the handler, " << Finished << " finished first\n";
}

INSTANTIATE_FOR_BOTH_BUILDS(FaultsE2E);

}  // namespace
