#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "base/stop_signal.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"
#include "workers/smart_poll_thread.h"
#include "workers/stall_monitor_thread.h"
#include "workers/trim_thread.h"
#include "workers/watchdog_thread.h"

namespace fs = std::filesystem;

namespace {

// Polls for a condition, for at most ten seconds.
template <class F>
bool WaitUntil(F ACondition) {
  for (int I = 0; I < 1000; ++I) {
    if (ACondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ACondition();
}

class WorkersTest : public testing::Test {
 protected:
  void SetUp() override {
    CreateStopEvent();
    ASSERT_EQ(FFolder.Open(FDir.Path().string()), 0);
  }
  TRunFixtureState FState;
  TTempDir FDir;
  plat::TFolder FFolder;
  TConsoleCapture FCapture;
};

TEST_F(WorkersTest, APlainCycleLeavesExactlyItsSizeInZeros) {
  const std::string File = FDir.Sub("trim_7.tmp");
  auto Worker = StartThread<TTrimThread>(FFolder, 65536, 3000, 7, false, *StopEvent);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(File) && fs::file_size(File) == 65536; }));
  EXPECT_EQ(ReadFileBytes(File), std::string(65536, '\0'));
  SignalStopEvent();
  Worker->Terminate();
  Worker->WaitFor();
  EXPECT_FALSE(fs::exists(File));
  EXPECT_TRUE(FCapture.Lines().empty());
}

TEST_F(WorkersTest, AFragmentedCycleSizesTheFileToFourBlocks) {
  const std::string File = FDir.Sub("trim_200.tmp");
  auto Worker = StartThread<TTrimThread>(FFolder, 65536, 3000, 200, true, *StopEvent);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(File) && fs::file_size(File) == 4 * 65536; }));
  EXPECT_EQ(ReadFileBytes(File), std::string(4 * 65536, '\0'));
  Worker.reset();  // destroying a running worker terminates and joins it
  EXPECT_FALSE(fs::exists(File));
}

TEST_F(WorkersTest, AWorkerThatFindsTheStopSetEndsWithoutACycle) {
  SignalStopEvent();
  auto Worker = StartThread<TTrimThread>(FFolder, 65536, 0, 1, false, *StopEvent);
  Worker->WaitFor();
  EXPECT_TRUE(Worker->Finished());
  EXPECT_TRUE(fs::is_empty(FDir.Path()));
}

class TCountingThread : public TThread {
 public:
  std::atomic<int> Runs{0};
  bool Fail = false;

 protected:
  void Execute() override {
    ++Runs;
    if (Fail) throw std::runtime_error("kept with the worker");
  }
};

TEST_F(WorkersTest, TheBaseSkipsExecuteWhenTerminatedAndKeepsItsFailure) {
  TThreadPtr<TCountingThread> Skipped(new TCountingThread);
  Skipped->Terminate();
  Skipped->Start();
  Skipped->WaitFor();
  EXPECT_EQ(Skipped->Runs, 0);

  TThreadPtr<TCountingThread> Failing(new TCountingThread);
  Failing->Fail = true;
  Failing->Start();
  EXPECT_NO_THROW(Failing->WaitFor());
  EXPECT_EQ(Failing->Runs, 1);
  EXPECT_TRUE(Failing->FatalException() != nullptr);
}

TEST_F(WorkersTest, AWorkerThatCannotMakeItsFileSaysSoOnceAndWhenItWorksAgain) {
  // Its name taken by a folder: no cycle can create the file.
  const fs::path Blocked = FDir.Path() / "trim_0.tmp";
  fs::create_directory(Blocked);
  auto Worker = StartThread<TTrimThread>(FFolder, 4096, 1, 0, false, *StopEvent);
  ASSERT_TRUE(WaitUntil([&] { return !FCapture.Lines().empty(); }));
  // It keeps trying, at 100 ms rather than its 1 ms pause, and says nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Worker->Finished());
  const std::string Failed = "[WARNING] TRIM worker 0 fails (" +
                             plat::SystemErrorText(plat::kNotRegularError) + "): trying again every 100 ms";
  EXPECT_EQ(FCapture.Lines(), std::vector<std::string>{Failed});

  fs::remove(Blocked);
  ASSERT_TRUE(WaitUntil([&] { return FCapture.Lines().size() >= 2; }));
  ASSERT_TRUE(WaitUntil([&] { return fs::is_regular_file(Blocked) && fs::file_size(Blocked) == 4096; }));
  Worker->Terminate();
  Worker->WaitFor();
  EXPECT_EQ(FCapture.Lines(), (std::vector<std::string>{Failed, "[WARNING] TRIM worker 0 works again"}));
  EXPECT_FALSE(fs::exists(Blocked));
}

std::atomic<int> ProbeCalls{0};
bool SlowFirstProbe(const std::string&) {
  if (ProbeCalls++ == 0) plat::SleepMs(600);
  return true;
}

TEST_F(WorkersTest, TheStallMonitorReportsAProbeOverHalfASecond) {
  ProbeCalls = 0;
  auto Monitor = StartThread<TStallMonitorThread>(FDir.Sub("probe.tmp"), *StopEvent, &SlowFirstProbe);
  ASSERT_TRUE(WaitUntil([&] { return !FCapture.Lines().empty(); }));
  SignalStopEvent();
  Monitor->WaitFor();
  const auto Lines = FCapture.Lines();
  ASSERT_EQ(Lines.size(), 1u);
  std::smatch Match;
  ASSERT_TRUE(std::regex_match(Lines[0], Match, std::regex(R"(\[STALL\] I/O probe: (\d+)ms)"))) << Lines[0];
  EXPECT_GE(std::stoi(Match[1]), 600);
}

bool CountingProbe(const std::string&) {
  ++ProbeCalls;
  return true;
}

TEST_F(WorkersTest, TheStopEndsTheMonitorWithoutAFurtherProbe) {
  ProbeCalls = 0;
  auto Monitor = StartThread<TStallMonitorThread>(FDir.Sub("probe.tmp"), *StopEvent, &CountingProbe);
  SignalStopEvent();
  Monitor->WaitFor();
  EXPECT_EQ(ProbeCalls, 0);
}

TEST_F(WorkersTest, TheSmartPollerReportsZerosAndEndsWithinOneWaitOfTerminate) {
  auto Poller = StartThread<TSmartPollThread>(*StopEvent);
  EXPECT_EQ(Poller->GetLastTemp(), 0);
  EXPECT_EQ(Poller->GetErrors(), 0);
  Poller->Terminate();
  Poller->WaitFor();
  EXPECT_TRUE(Poller->Finished());
  EXPECT_EQ(Poller->GetLastTemp(), 0);
}

// The watchdog's lines while AWait (the write or a join) has lasted six
// seconds: one for the first five, none yet for the next five.
std::int64_t OneWatchdogReport(TConsoleCapture& ACapture, bool AJoin, const std::string& APattern) {
  TWaitInFlight Write;
  TWaitInFlight Join;
  auto Watchdog = StartThread<TWatchdogThread>(Write, Join);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(ACapture.Lines().empty());  // nothing in flight
  // A join comes after the stop event, which must not end the watchdog.
  if (AJoin) SignalStopEvent();
  TWaitInFlight& Wait = AJoin ? Join : Write;
  Wait.Subject = AJoin ? 3 : 3LL << 29;  // worker 3, or 1.5 GB written
  Wait.StartCount = plat::PerfCounter() - 6 * plat::PerfFrequency();
  EXPECT_TRUE(WaitUntil([&] { return !ACapture.Lines().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Wait.StartCount = 0;
  Watchdog->Terminate();
  Watchdog->WaitFor();
  const auto Lines = ACapture.Lines();
  std::smatch Match;
  if (Lines.size() != 1 || !std::regex_match(Lines[0], Match, std::regex(APattern))) {
    ADD_FAILURE() << testing::PrintToString(Lines);
    return -1;
  }
  return std::stoll(Match[1]);
}

TEST_F(WorkersTest, TheWatchdogReportsAWriteRunningForMoreThanFiveSeconds) {
  EXPECT_GE(OneWatchdogReport(FCapture, false, R"(\[STALL\] Write in flight: (\d+)ms at 1\.50GB)"), 6000);
}

TEST_F(WorkersTest, TheWatchdogOutlivesTheStopAndReportsAJoinThatHangs) {
  EXPECT_GE(OneWatchdogReport(FCapture, true, R"(\[STALL\] Waiting for TRIM worker 3: (\d+)ms)"), 6000);
}

// A worker whose only pause is a minute long, unless something cuts it short.
class TPausingThread : public TThread {
 public:
  explicit TPausingThread(plat::TEvent* AStopEvent) : FStopEvent(AStopEvent) {}

 protected:
  void Execute() override {
    if (FStopEvent)
      WaitStopOrTerminated(*FStopEvent, 60000);
    else
      WaitTerminated(60000);
  }

 private:
  plat::TEvent* FStopEvent;
};

TEST_F(WorkersTest, TerminateAndTheStopEventCutAPauseShort) {
  TThreadPtr<TPausingThread> Alone(new TPausingThread(nullptr));
  TThreadPtr<TPausingThread> Terminated(new TPausingThread(StopEvent));
  TThreadPtr<TPausingThread> Stopped(new TPausingThread(StopEvent));
  Alone->Start();
  Terminated->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Alone->Terminate();
  Terminated->Terminate();
  EXPECT_TRUE(WaitUntil([&] { return Alone->Finished() && Terminated->Finished(); }));
  Stopped->Start();
  SignalStopEvent();
  EXPECT_TRUE(WaitUntil([&] { return Stopped->Finished(); }));
}

}  // namespace
