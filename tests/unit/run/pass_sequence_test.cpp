// The pass sequence of a repeated run, on a clock of the test's own: each
// stopwatch read is 10 ms, each idle wait as long as it asks, no real sleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "base/file_create.h"
#include "base/page_buffer.h"
#include "base/stop_signal.h"
#include "base/stopwatch.h"
#include "report/run_record.h"
#include "run/loop_record.h"
#include "run/pass_lines.h"
#include "run/rounds.h"
#include "run/write_loop.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"
#include "workers/watchdog_thread.h"

namespace {

constexpr std::int64_t kChunk = 1 << 20;
constexpr std::int64_t kPassSize = 8 * kChunk;
// A run that no rule ends stops here, so that a broken rule fails the test
// instead of hanging it.
constexpr std::int64_t kSafetyChunks = 2000;

// Where the test stops the run (as a Ctrl+C would).
enum class TStopAt { saNever, saChunk, saIdle, saDeletion };

struct TSequenceCase {
  const char* Name;
  TPassPlan Plan;
  TStopAt Stop = TStopAt::saNever;
  std::int64_t StopChunk = 0;  // saChunk: after this chunk of the run, from 1
  // What the run did.
  std::int64_t Passes = 0;  // that began; -1: more than one, as the clock makes it
  bool Done = true;
  bool FileGone = false;
  bool Steady = false;
  // The idle waits' time, in ms: at least, at most.
  std::int64_t WaitedAtLeast = 0;
  std::int64_t WaitedAtMost = 0;
};

void PrintTo(const TSequenceCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

// The clock and the idle wait: the waits' time passes on the same counter.
struct TTestClock {
  static inline std::int64_t Now = 0;  // ms
  static inline std::int64_t Waited = 0;
  static inline bool PausedInEveryWait = true;
  static inline bool StopOnWait = false;
  static inline const std::atomic<bool>* TrimPause = nullptr;
  static std::int64_t Read() { return Now += 10; }
  static void Wait(std::uint32_t AMs) {
    Now += AMs;
    Waited += AMs;
    PausedInEveryWait = PausedInEveryWait && TrimPause->load();
    if (StopOnWait) StopRequested = true;
  }
};

// The big file as the passes after the first meet it: one real file, its
// rewinds, deletions and creations counted.
class TFakeBigFile final : public TPassFile {
 public:
  TFakeBigFile(plat::TFileHandle AFile, bool AStopOnDelete) : FFile(AFile), FStopOnDelete(AStopOnDelete) {}
  plat::TFileHandle Rewind() override {
    ++Rewinds;
    return Start();
  }
  std::int64_t Delete() override {
    ++Deletes;
    if (FStopOnDelete) StopRequested = true;
    return 0;
  }
  plat::TFileHandle Create() override {
    ++Creates;
    return Start();
  }
  int Rewinds = 0;
  int Deletes = 0;
  int Creates = 0;

 private:
  plat::TFileHandle Start() {
    EXPECT_EQ(plat::SeekFile(FFile, 0), 0);
    return FFile;
  }
  plat::TFileHandle FFile;
  bool FStopOnDelete;
};

// What the loop told, counted; stops the run after a given chunk, or after
// the safety count.
class TEventLog final : public TLoopListener {
 public:
  explicit TEventLog(std::int64_t AChunk) : FChunk(AChunk) {}
  void ChunkStarts(const TChunkStarting&) override { ++Starts; }
  void ChunkEnds(const TChunkDone&) override {
    ++Chunks;
    if (Chunks == FChunk || Chunks == kSafetyChunks) StopRequested = true;
  }
  void PassStarts(const TPassBegins& APass) override {
    EXPECT_EQ(APass.Pass, PassesBegun + 2);
    ++PassesBegun;
    IdleSeconds += APass.IdleSeconds;
  }
  void PassFinishes(const TPassEnds& APass) override {
    EXPECT_EQ(APass.Pass, PassesEnded + 1);
    ++PassesEnded;
  }
  void LoopFinishes(const TLoopEnds& AEnd) override {
    ++LoopsEnded;
    Done = AEnd.Done;
    TotalWritten = AEnd.TotalWritten;
  }
  std::int64_t Starts = 0;
  std::int64_t Chunks = 0;
  std::int32_t PassesBegun = 0;  // after the first
  std::int32_t PassesEnded = 0;
  double IdleSeconds = 0;
  int LoopsEnded = 0;
  bool Done = false;
  std::int64_t TotalWritten = 0;

 private:
  std::int64_t FChunk;
};

class PassSequenceTest : public testing::TestWithParam<TSequenceCase> {
 protected:
  void SetUp() override {
    TTestClock::Now = TTestClock::Waited = 0;
    TTestClock::PausedInEveryWait = true;
    TTestClock::TrimPause = &TrimPause;
    TStopwatch::SetCounter(&TTestClock::Read, 1000);
  }
  void TearDown() override { TStopwatch::SetCounter(nullptr, 0); }

  TRunFixtureState State;
  TTempDir Dir;
  TConsoleCapture Capture;
  TPageBuffer Buffer{kChunk};
  TRunRecord Record;
  TWaitInFlight InFlight;
  TLoopTotals Written;
  std::atomic<bool> TrimPause{false};
};

TEST_P(PassSequenceTest, ThePassesFollowThePlanUntilItOrAStopEndsThem) {
  const TSequenceCase& Case = GetParam();
  TTestClock::StopOnWait = Case.Stop == TStopAt::saIdle;
  TPassPlan Plan = Case.Plan;
  Plan.Shown = true;
  TEventLog Log(Case.Stop == TStopAt::saChunk ? Case.StopChunk : 0);
  plat::TFile File = CreateFileOrRaise(Dir.Sub("big.bin"), plat::TSharing::shNone);
  TFakeBigFile Passes(File.Handle(), Case.Stop == TStopAt::saDeletion);
  TLoopRecord Totals(Record, Written);
  TPassLines PassLines(Plan, Written.Passes, Written.PassCount);
  TRoundWatch Rounds(Plan.RoundSeconds, Plan.UntilSteady, Written.Rounds, nullptr);
  TLoopListener* const Listeners[] = {&Totals, &PassLines, &Rounds, &Log};
  const TPassTurns Turns{Plan, Passes, nullptr, &TrimPause, &TTestClock::Wait};
  RunWriteLoop({File.Handle(), kPassSize, kChunk, flNever, {Buffer.Data()}, InFlight}, &Turns, Listeners);

  const auto Lines = Capture.Lines();
  ASSERT_LT(Log.Chunks, kSafetyChunks) << testing::PrintToString(Lines);
  if (Case.Passes >= 0)
    EXPECT_EQ(Written.PassCount, Case.Passes);
  else
    EXPECT_GT(Written.PassCount, 1);
  EXPECT_EQ(Written.Done, Case.Done);
  EXPECT_EQ(Written.FileGone, Case.FileGone);
  EXPECT_EQ(Written.Rounds.Steady.Steady(), Case.Steady);
  // Every pass after the first had its file, rewound or made anew (or, after a
  // stop during its deletion, none).
  EXPECT_EQ(Passes.Rewinds, Case.Plan.Mode == pmOverwrite ? Written.PassCount - 1 : 0);
  EXPECT_EQ(Passes.Deletes, Case.Plan.Mode == pmRecreate ? Written.PassCount - 1 : 0);
  EXPECT_EQ(Passes.Creates, Passes.Deletes - (Case.FileGone ? 1 : 0));
  EXPECT_EQ(Written.BytesWritten, Log.Chunks * kChunk);
  // A pass line for each pass that began, and the deletion's line for each
  // deletion.
  const auto Count = [&Lines](const std::string& APrefix) {
    return std::count_if(Lines.begin(), Lines.end(),
                         [&APrefix](const std::string& ALine) { return ALine.rfind(APrefix, 0) == 0; });
  };
  EXPECT_EQ(Count("Pass "), Written.PassCount) << testing::PrintToString(Lines);
  EXPECT_EQ(Count("[PASS] Deleting big"), Passes.Deletes) << testing::PrintToString(Lines);
  EXPECT_EQ(Count("[STEADY] "), Case.Steady ? 1 : 0) << testing::PrintToString(Lines);
  // The TRIM workers rest through every idle wait, and only then.
  EXPECT_TRUE(TTestClock::PausedInEveryWait);
  EXPECT_FALSE(TrimPause.load());
  // Each chunk, pass and the loop's end told once, in order.
  EXPECT_EQ(Log.Starts, Log.Chunks);
  EXPECT_EQ(Log.PassesBegun, Written.PassCount - 1);
  EXPECT_EQ(Log.PassesEnded, Written.PassCount);
  EXPECT_EQ(Log.IdleSeconds, Log.PassesBegun * Case.Plan.IdleSeconds);
  EXPECT_EQ(Log.LoopsEnded, 1);
  EXPECT_EQ(Log.Done, Written.Done);
  EXPECT_EQ(Log.TotalWritten, Written.BytesWritten);
  EXPECT_GE(TTestClock::Waited, Case.WaitedAtLeast);
  EXPECT_LE(TTestClock::Waited, Case.WaitedAtMost);
}

TPassPlan Overwrite(std::int64_t APasses, double AIdle = 0, double ADuration = 0) {
  TPassPlan Plan;
  Plan.Passes = APasses;
  Plan.IdleSeconds = AIdle;
  Plan.DurationSeconds = ADuration;
  return Plan;
}

TPassPlan Recreate(std::int64_t APasses) {
  TPassPlan Plan = Overwrite(APasses);
  Plan.Mode = pmRecreate;
  return Plan;
}

TPassPlan UntilSteady() {
  TPassPlan Plan = Overwrite(0);
  Plan.UntilSteady = true;
  Plan.RoundSeconds = 0.01;  // every chunk a round
  return Plan;
}

const TSequenceCase kCases[] = {
    TSequenceCase{.Name = "ThreeOverwrites", .Plan = Overwrite(3), .Passes = 3},
    TSequenceCase{.Name = "AStopInAPass",
                  .Plan = Overwrite(3),
                  .Stop = TStopAt::saChunk,
                  .StopChunk = 10,
                  .Passes = 2,
                  .Done = false},
    // Each pause as long as the plan says, to the wait's last millisecond.
    TSequenceCase{.Name = "IdlePausesBetweenPasses",
                  .Plan = Overwrite(3, 2.5),
                  .Passes = 3,
                  .WaitedAtLeast = 2 * 2400,
                  .WaitedAtMost = 2 * 2501},
    TSequenceCase{.Name = "AStopInAnIdlePause",
                  .Plan = Overwrite(3, 2.5),
                  .Stop = TStopAt::saIdle,
                  .Passes = 1,
                  .Done = false,
                  .WaitedAtLeast = 1000,
                  .WaitedAtMost = 1000},
    TSequenceCase{.Name = "Recreate", .Plan = Recreate(3), .Passes = 3},
    TSequenceCase{.Name = "AStopDuringADeletion",
                  .Plan = Recreate(3),
                  .Stop = TStopAt::saDeletion,
                  .Passes = 2,
                  .Done = false,
                  .FileGone = true},
    TSequenceCase{.Name = "TheTimeLimit", .Plan = Overwrite(0, 0, 2), .Passes = -1},
    // No longer than the run's time left.
    TSequenceCase{.Name = "TheTimeLimitCutsAnIdlePause",
                  .Plan = Overwrite(0, 100, 1),
                  .Passes = 1,
                  .WaitedAtLeast = 1,
                  .WaitedAtMost = 1000},
    TSequenceCase{.Name = "AStopInATimedRun",
                  .Plan = Overwrite(0, 0, 3600),
                  .Stop = TStopAt::saChunk,
                  .StopChunk = 10,
                  .Passes = 2,
                  .Done = false},
    TSequenceCase{.Name = "UntilSteady", .Plan = UntilSteady(), .Passes = 1, .Steady = true},
    TSequenceCase{.Name = "AStopBeforeSteady",
                  .Plan = UntilSteady(),
                  .Stop = TStopAt::saChunk,
                  .StopChunk = 3,
                  .Passes = 1,
                  .Done = false}};

INSTANTIATE_TEST_SUITE_P(Table, PassSequenceTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TSequenceCase>& AInfo) {
                           return std::string(AInfo.param.Name);
                         });

}  // namespace
