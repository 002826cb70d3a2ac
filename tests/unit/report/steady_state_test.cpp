#include "report/steady_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/units.h"

namespace {

struct TSteadyCase {
  const char* Name;
  std::vector<double> Rounds;  // MB/s, one-minute rounds
  std::vector<std::string> Lines;
  std::string Closing;
};

void PrintTo(const TSteadyCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class SteadyStateTest : public testing::TestWithParam<TSteadyCase> {};

TEST_P(SteadyStateTest, SaysWhenTheLastFiveRoundsAgree) {
  TSteadyState State;
  std::vector<std::string> Lines;
  double Bytes = 0;
  for (std::size_t I = 0; I < GetParam().Rounds.size(); ++I) {
    Bytes += GetParam().Rounds[I] * kBytesPerMB * 60;
    const auto Event = State.AddRound(GetParam().Rounds[I], 60.0 * static_cast<double>(I + 1),
                                      static_cast<std::int64_t>(Bytes));
    if (Event) Lines.push_back(SteadyLine(*Event));
  }
  EXPECT_EQ(Lines, GetParam().Lines);
  EXPECT_EQ(State.ClosingLine(), GetParam().Closing);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SteadyStateTest,
    testing::Values(
        TSteadyCase{"FourRoundsSayNothing", {1000, 1000, 1000, 1000}, {}, ""},
        TSteadyCase{
            "Flat",
            {1000, 1000, 1000, 1000, 1000},
            {"[STEADY] Steady state at round 5 (0:05:00, 292.97 GB): rounds 1-5 at 1000 MB/s, excursion 0%, "
             "slope 0%"},
            "Steady state: reached at round 5"},
        TSteadyCase{
            "SlowRise",
            {200, 400, 600, 800, 900, 950, 980, 1000, 1010, 1020},
            {"[STEADY] Steady state at round 10 (0:10:00, 460.55 GB): rounds 6-10 at 992 MB/s, excursion 7%, "
             "slope 7%"},
            "Steady state: reached at round 10"},
        TSteadyCase{
            "ASpikeLeavesAndTheRoundsAfterItComeBack",
            {1000, 1000, 1000, 1000, 1000, 1500, 1000, 1000, 1000, 1000, 1000},
            {"[STEADY] Steady state at round 5 (0:05:00, 292.97 GB): rounds 1-5 at 1000 MB/s, excursion 0%, "
             "slope 0%",
             "[STEADY] Left steady state at round 6: 1000 -> 1500 MB/s",
             "[STEADY] Steady state at round 11 (0:11:00, 673.83 GB): rounds 7-11 at 1000 MB/s, excursion "
             "0%, "
             "slope 0%"},
            "Steady state: reached at round 11"},
        TSteadyCase{
            "LeavesAndStaysOut",
            {1000, 1000, 1000, 1000, 1000, 610, 600, 620},
            {"[STEADY] Steady state at round 5 (0:05:00, 292.97 GB): rounds 1-5 at 1000 MB/s, excursion 0%, "
             "slope 0%",
             "[STEADY] Left steady state at round 6: 1000 -> 610 MB/s"},
            "Steady state: left at round 6 (rounds 4-8: excursion 52%, slope -61%)"},
        TSteadyCase{"ARampIsNeverSteady",
                    {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000},
                    {},
                    "Steady state: not reached (rounds 6-10: excursion 50%, slope 50%)"},
        // Within the 20% band, but the fitted line climbs 11% of the mean.
        TSteadyCase{"TheSlopeAloneKeepsItOut",
                    {1000, 1030, 1060, 1090, 1120},
                    {},
                    "Steady state: not reached (rounds 1-5: excursion 11%, slope 11%)"},
        TSteadyCase{
            "AGentlerSlopeIsSteady",
            {1000, 1020, 1040, 1060, 1080},
            {"[STEADY] Steady state at round 5 (0:05:00, 304.69 GB): rounds 1-5 at 1040 MB/s, excursion 8%, "
             "slope 8%"},
            "Steady state: reached at round 5"},
        // A flat line, but the spread is just over 20% of the mean.
        TSteadyCase{"TheExcursionAloneKeepsItOut",
                    {900, 1100, 900, 1100, 900},
                    {},
                    "Steady state: not reached (rounds 1-5: excursion 20%, slope 0%)"}),
    [](const testing::TestParamInfo<TSteadyCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace

namespace {

TEST(SteadyClosingLineTest, ARunThatWasToGoUntilSteadySaysSoAlsoBeforeFiveRounds) {
  TSteadyState State;
  for (int I = 0; I < 3; ++I) State.AddRound(1000, 60.0 * (I + 1), 0);
  EXPECT_EQ(SteadyClosingLine(State, true), "Steady state: not reached (3 of 5 rounds)");
  EXPECT_EQ(SteadyClosingLine(State, false), "");
  for (int I = 3; I < 5; ++I) State.AddRound(1000, 60.0 * (I + 1), 0);
  EXPECT_EQ(SteadyClosingLine(State, true), "Steady state: reached at round 5");
  EXPECT_EQ(SteadyClosingLine(State, false), "Steady state: reached at round 5");
  EXPECT_EQ(State.ReachedRound(), 5);
  EXPECT_EQ(State.LeftRound(), 0);
}

}  // namespace
