#include "base/op_latencies.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

TEST(OpLatenciesTest, ThePassesSplitWhatTheRunKeepsWhole) {
  auto Latencies = std::make_unique<TOpLatencies>();
  Latencies->Record(TOpKind::okWrite, 1000);
  Latencies->Record(TOpKind::okWrite, 3000);
  Latencies->Record(TOpKind::okProbe, 50);
  const auto& First = Latencies->EndPass();
  EXPECT_EQ(First[static_cast<int>(TOpKind::okWrite)].Count(), 2);
  EXPECT_EQ(First[static_cast<int>(TOpKind::okWrite)].Max(), 3000);
  EXPECT_EQ(First[static_cast<int>(TOpKind::okProbe)].Count(), 1);

  Latencies->Record(TOpKind::okWrite, 7000);
  const auto& Second = Latencies->EndPass();
  EXPECT_EQ(Second[static_cast<int>(TOpKind::okWrite)].Count(), 1);
  EXPECT_EQ(Second[static_cast<int>(TOpKind::okWrite)].Min(), 7000);
  EXPECT_EQ(Second[static_cast<int>(TOpKind::okProbe)].Count(), 0);
  // The set of two passes back is empty again before it takes the third.
  EXPECT_EQ(Latencies->CurrentPass()[static_cast<int>(TOpKind::okWrite)].Count(), 0);

  EXPECT_EQ(Latencies->OfRun(TOpKind::okWrite).Count(), 3);
  EXPECT_EQ(Latencies->OfRun(TOpKind::okWrite).Max(), 7000);
  EXPECT_EQ(Latencies->OfRun(TOpKind::okProbe).Count(), 1);
}

TEST(OpLatenciesTest, ATimerRecordsOnceIntoItsKind) {
  auto Latencies = std::make_unique<TOpLatencies>();
  {
    TOpTimer Timer(Latencies.get(), TOpKind::okTrimTruncate);
    const std::int64_t Ns = Timer.Stop();
    EXPECT_GE(Ns, 0);
    EXPECT_EQ(Timer.Stop(), Ns);
  }
  { TOpTimer Timer(Latencies.get(), TOpKind::okRead); }
  { TOpTimer Unrecorded(nullptr, TOpKind::okRead); }
  {
    TOpTimer Failed(Latencies.get(), TOpKind::okRead);
    Failed.Discard();
  }
  EXPECT_EQ(Latencies->OfRun(TOpKind::okTrimTruncate).Count(), 1);
  EXPECT_EQ(Latencies->OfRun(TOpKind::okRead).Count(), 1);
}

TEST(OpLatenciesTest, ThreadsRecordingAtOnceLoseNoCountAcrossPassEnds) {
  auto Latencies = std::make_unique<TOpLatencies>();
  constexpr int kThreads = 4, kEach = 20000;
  std::vector<std::thread> Threads;
  for (int T = 0; T < kThreads; ++T)
    Threads.emplace_back([&] {
      for (int I = 0; I < kEach; ++I) Latencies->Record(TOpKind::okTrimWrite, I);
    });
  std::int64_t InPasses = 0;
  for (int P = 0; P < 50; ++P)
    InPasses += Latencies->EndPass()[static_cast<int>(TOpKind::okTrimWrite)].Count();
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_EQ(Latencies->OfRun(TOpKind::okTrimWrite).Count(), kThreads * kEach);
  EXPECT_LE(InPasses, kThreads * kEach);
}
