#include "workers/health_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/stop_signal.h"
#include "base/stopwatch.h"
#include "support/run_capture.h"
#include "workers/health_record.h"

namespace {

// A clock that only the fake drive moves: a read "takes" its time at once.
std::atomic<std::int64_t> Now{0};
std::int64_t FakeCounter() {
  return Now.load();
}

plat::THealthSample Reading(int ATempC) {
  plat::THealthSample Sample;
  Sample.Read = true;
  Sample.TempC = ATempC;
  return Sample;
}

// Reads that take the given milliseconds on the fake clock.
class TTimedSource : public plat::THealthSource {
 public:
  explicit TTimedSource(std::vector<int> AReadMs) : FReadMs(std::move(AReadMs)) {}
  plat::THealthSample Read() override {
    ReadStarts.push_back(Now.load());
    Now += FReadMs.at(ReadStarts.size() - 1);
    return Reading(40 + static_cast<int>(ReadStarts.size()));
  }
  std::vector<std::int64_t> ReadStarts;

 private:
  std::vector<int> FReadMs;
};

// The pause seam: moves the clock on by the pause, until the reads are done.
struct TPauses {
  std::vector<std::uint32_t> Asked;
  std::size_t Reads;
  static bool Pause(void* AContext, std::uint32_t AMs) {
    auto* Self = static_cast<TPauses*>(AContext);
    Self->Asked.push_back(AMs);
    Now += AMs;
    return Self->Asked.size() <= Self->Reads;
  }
};

class HealthThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    CreateStopEvent();
    Now = 0;
  }
  void TearDown() override { TStopwatch::SetCounter(nullptr, 0); }
  TRunFixtureState FState;
  TConsoleCapture FCapture;
  plat::THealthDrive FDrive;
  std::atomic<std::int64_t> FWritten{0};
};

TEST_F(HealthThreadTest, ReadsStartASecondApartAndOneSlowerThanASecondIsFollowedAtOnce) {
  TStopwatch::SetCounter(&FakeCounter, 1000);  // the counter counts milliseconds
  TTimedSource Source({300, 1500, 0, 20});
  THealthRecord Record(FDrive, Reading(40));
  TPauses Pauses{{}, 4};
  {
    TThreadPtr<THealthThread> Poller =
        StartThread<THealthThread>(*StopEvent, Source, Record, FWritten, 1000, &TPauses::Pause, &Pauses);
    Poller->WaitFor();
  }
  EXPECT_EQ(Pauses.Asked, (std::vector<std::uint32_t>{1000, 700, 0, 1000, 980}));
  EXPECT_EQ(Source.ReadStarts, (std::vector<std::int64_t>{1000, 2000, 3500, 4500}));
  EXPECT_EQ(Record.Latest().TempC, 44);
}

// A read that hangs until the test lets it go.
class THangingSource : public plat::THealthSource {
 public:
  plat::THealthSample Read() override {
    std::unique_lock<std::mutex> Lock(FLock);
    FInRead = true;
    FChanged.notify_all();
    FChanged.wait(Lock, [&] { return FReleased; });
    return Reading(70);
  }
  void WaitInRead() {
    std::unique_lock<std::mutex> Lock(FLock);
    FChanged.wait(Lock, [&] { return FInRead; });
  }
  void Release() {
    const std::lock_guard<std::mutex> Guard(FLock);
    FReleased = true;
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FInRead = false, FReleased = false;
};

TEST_F(HealthThreadTest, WhileAReadHangsTheLatestReadingIsThereAtOnce) {
  THangingSource Source;
  THealthRecord Record(FDrive, Reading(50));
  TThreadPtr<THealthThread> Poller = StartThread<THealthThread>(*StopEvent, Source, Record, FWritten, 1);
  Source.WaitInRead();
  // What the loop and the telemetry ask for does not wait for the drive.
  EXPECT_EQ(Record.Latest().TempC, 50);
  Poller->Terminate();
  Source.Release();
  Poller.reset();
  EXPECT_EQ(Record.Latest().TempC, 70);
}

}  // namespace
