#include "run/adaptive.h"

#include <gtest/gtest.h>

#include "base/stop_signal.h"
#include "run/settings.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace {

struct TStep {
  std::int32_t LatencyMs;
  double Now;
};

struct TAdaptiveCase {
  const char* Name;
  std::vector<TStep> Steps;
  std::vector<int> Ids;  // the adaptive workers afterwards, oldest first
  std::vector<std::string> Lines;
  bool StableSet;
};

class AdaptiveTest : public testing::TestWithParam<TAdaptiveCase> {
 protected:
  TRunFixtureState FState;
  TTempDir FDir;
};

TEST_P(AdaptiveTest, StartsAndRemovesWorkersByLatency) {
  const TAdaptiveCase& Case = GetParam();
  TestPath = FDir.Path().string();
  CreateStopEvent();
  TRunWorkers Workers;
  TConsoleCapture Capture;
  plat::TFolder Folder;
  ASSERT_EQ(Folder.Open(TestPath), 0);
  TAdaptiveControl Control(Workers, {&Folder, 4096, false, StopEvent});
  for (const TStep& Step : Case.Steps) Control.Step(Step.LatencyMs, Step.Now);
  std::vector<int> Ids;
  for (std::size_t I = 0; I < Workers.AdaptiveThreads.size(); ++I) Ids.push_back(200 + static_cast<int>(I));
  EXPECT_EQ(Ids, Case.Ids);
  EXPECT_EQ(Capture.Lines(), Case.Lines);
  EXPECT_EQ(Control.StableSince().has_value(), Case.StableSet);
  StopWorkers(Workers);
  // Every worker deleted its own file on the way out.
  EXPECT_TRUE(std::filesystem::is_empty(FDir.Path()));
}

const std::string Spawn200 = "[ADAPTIVE] Latency 2001ms. Spawning TRIM thread 200";
const std::string Despawn = "[ADAPTIVE] Latency stable. Despawning thread";
std::string SpawnLine(int ALatency, int AId) {
  return "[ADAPTIVE] Latency " + std::to_string(ALatency) + "ms. Spawning TRIM thread " + std::to_string(AId);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdaptiveTest,
    testing::Values(
        TAdaptiveCase{"At2000NothingStartsAndTheSpanClears", {{100, 0}, {2000, 1}}, {}, {}, false},
        TAdaptiveCase{"At2001Worker200Starts", {{100, 0}, {2001, 1}}, {200}, {Spawn200}, false},
        TAdaptiveCase{
            "AFifthSpawnIsRefusedAndClearsTheSpan",
            {{5000, 0}, {5000, 1}, {5000, 2}, {5000, 3}, {100, 4}, {5000, 5}},
            {200, 201, 202, 203},
            {SpawnLine(5000, 200), SpawnLine(5000, 201), SpawnLine(5000, 202), SpawnLine(5000, 203)},
            false},
        TAdaptiveCase{"299IsStable", {{299, 0}}, {}, {}, true},
        TAdaptiveCase{"300ClearsTheSpan", {{299, 0}, {300, 1}}, {}, {}, false},
        TAdaptiveCase{"ARemovalNeedsMoreThan30s", {{2001, 0}, {100, 1}, {100, 31}}, {200}, {Spawn200}, true},
        TAdaptiveCase{"AfterMoreThan30sTheNewestGoes",
                      {{2001, 0}, {2001, 1}, {100, 2}, {100, 32.001}},
                      {200},
                      {Spawn200, SpawnLine(2001, 201), Despawn},
                      false},
        TAdaptiveCase{"ARestartTakesTheNumberRemovedLast",
                      {{2001, 0}, {2001, 1}, {100, 2}, {100, 40}, {2500, 41}},
                      {200, 201},
                      {Spawn200, SpawnLine(2001, 201), Despawn, SpawnLine(2500, 201)},
                      false},
        TAdaptiveCase{"AStableSpanWithoutWorkersPrintsNothing", {{100, 0}, {100, 100}}, {}, {}, true},
        TAdaptiveCase{
            "AClockThatGoesBackRemovesNothing", {{2001, 0}, {100, 50}, {100, 10}}, {200}, {Spawn200}, true}),
    [](const testing::TestParamInfo<TAdaptiveCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
