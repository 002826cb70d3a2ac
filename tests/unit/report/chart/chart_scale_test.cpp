#include "report/chart/chart_scale.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Steps and ticks come out of products of powers of ten, so a few ulps apart
// from the literal is still the same tick.
void ExpectTicks(const std::vector<double>& AActual, const std::vector<double>& AExpected) {
  ASSERT_EQ(AActual.size(), AExpected.size());
  for (std::size_t I = 0; I < AActual.size(); ++I) EXPECT_DOUBLE_EQ(AActual[I], AExpected[I]) << "tick " << I;
}

TEST(ChartScaleTest, TickStepIsTheSmallestNiceStepThatFits) {
  struct TCase {
    double Range;
    int MaxParts;
    double Step;
  };
  const TCase kCases[] = {
      {10, 10, 1},            // exact powers of ten
      {100, 10, 10},          //
      {1, 10, 0.1},           //
      {0.001, 10, 0.0001},    //
      {12, 10, 2},            // just over 1: up to 2
      {20, 10, 2},            // exactly 2
      {21, 10, 2.5},          // just over 2: the 2.5 step
      {25, 10, 2.5},          //
      {26, 10, 5},            //
      {50, 10, 5},            //
      {51, 10, 10},           // over 5: the next power of ten
      {9.99, 10, 1},          // just under a power: that power
      {10.000000001, 10, 1},  // rounding noise does not cost a step
      {10.0001, 10, 2},       // a real excess does
      {0.3, 10, 0.05},        //
      {0.75, 10, 0.1},        //
      {1100, 8, 200},         // the latency axis' minimum
      {1024, 10, 200},        //
      {100, 6, 20},           //
      {1, 3, 0.5},            //
      {2e12, 10, 2e11},       //
      {0, 10, 0},             // no range, no step
  };
  for (const TCase& Case : kCases)
    EXPECT_DOUBLE_EQ(TickStep(Case.Range, Case.MaxParts), Case.Step)
        << "range " << Case.Range << " in " << Case.MaxParts;
}

TEST(ChartScaleTest, Round125GoesToTheNextOneTwoFiveUpOrDown) {
  struct TCase {
    double Value;
    double Up;
    double Down;
  };
  const TCase kCases[] = {
      {1, 1, 1},                  // already 1-2-5: unchanged both ways
      {2, 2, 2},                  //
      {20, 20, 20},               //
      {50, 50, 50},               //
      {100, 100, 100},            //
      {500, 500, 500},            //
      {0.05, 0.05, 0.05},         //
      {1.5, 2, 1},                //
      {3, 5, 2},                  //
      {7, 10, 5},                 // up past 5 reaches the next power
      {9.99, 10, 5},              //
      {0.999, 1, 0.5},            //
      {0.3, 0.5, 0.2},            //
      {1155, 2000, 1000},         //
      {2.1e9, 5e9, 2e9},          //
      {9.9999999999, 10, 10},     // within rounding noise of the next power
      {1.9999999999, 2, 2},       // within rounding noise of 2
      {5000.000001, 5000, 5000},  //
      {2.0000001, 5, 2},          // a real excess over 2
      {0, 0, 0},                  // no value, no power of ten
  };
  for (const TCase& Case : kCases) {
    EXPECT_DOUBLE_EQ(Round125(Case.Value, true), Case.Up) << Case.Value << " up";
    EXPECT_DOUBLE_EQ(Round125(Case.Value, false), Case.Down) << Case.Value << " down";
  }
}

TEST(ChartScaleTest, LinearScaleTicksEveryStepFromZero) {
  struct TCase {
    double High;
    double Step;
    std::vector<double> Ticks;
  };
  const TCase kCases[] = {
      {1200, 200, {0, 200, 400, 600, 800, 1000, 1200}},
      {1, 0.25, {0, 0.25, 0.5, 0.75, 1}},
      {0.3, 0.1, {0, 0.1, 0.2, 0.3}},   // 0.3 / 0.1 is just under 3 in doubles
      {1000, 300, {0, 300, 600, 900}},  // the nearest whole number of steps
      {100, 40, {0, 40, 80, 120}},      // 2.5 steps round up
      {0, 5, {0}},                      //
  };
  for (const TCase& Case : kCases) {
    SCOPED_TRACE(testing::Message() << "0 to " << Case.High << " by " << Case.Step);
    const TScale Scale = LinearScale(Case.High, Case.Step);
    EXPECT_FALSE(Scale.Log);
    EXPECT_EQ(Scale.Low, 0);
    EXPECT_EQ(Scale.High, Case.High);
    ExpectTicks(Scale.Ticks, Case.Ticks);
  }
}

TEST(ChartScaleTest, FractionIsClampedLinearOrLogarithmic) {
  struct TCase {
    bool Log;
    double Low, High;
    double Value;
    double Fraction;
  };
  const TCase kCases[] = {
      {false, 0, 1200, -5, 0},
      {false, 0, 1200, 0, 0},
      {false, 0, 1200, 300, 0.25},
      {false, 0, 1200, 600, 0.5},
      {false, 0, 1200, 1200, 1},
      {false, 0, 1200, 5000, 1},  // beyond the top stays on it
      {false, 100, 300, 200, 0.5},
      {false, 100, 300, 50, 0},
      {true, 2, 10000, -5, 0},  // at or below Low, even where there is no logarithm: the bottom
      {true, 2, 10000, 0, 0},
      {true, 2, 10000, 1, 0},
      {true, 2, 10000, 2, 0},
      {true, 2, 10000, 20, 0.27034552830322411},
      {true, 2, 10000, 141.42135623730951, 0.5},  // the geometric middle
      {true, 2, 10000, 10000, 1},
      {true, 2, 10000, 1e6, 1},
  };
  for (const TCase& Case : kCases) {
    TScale Scale;
    Scale.Log = Case.Log;
    Scale.Low = Case.Low;
    Scale.High = Case.High;
    EXPECT_NEAR(Scale.Fraction(Case.Value), Case.Fraction, 1e-12)
        << Case.Value << " on " << (Case.Log ? "log " : "linear ") << Case.Low << " to " << Case.High;
  }
}

TEST(ChartScaleTest, LatencyScaleGoesLogarithmicOnlyForRareOutliers) {
  struct TCase {
    std::int32_t MinMs, MedianMs, MaxMs;
    bool Log;
    double Low, High;
    std::vector<double> Ticks;
  };
  const TCase kCases[] = {
      // Linear, up to the run's own slowest chunk: a fast drive's 14 to 70 ms
      // fill the plot, and the stall line is on it only when a chunk came near.
      {0, 0, 0, false, 0, 10, {0, 2, 4, 6, 8, 10}},
      {14, 30, 70, false, 0, 80, {0, 10, 20, 30, 40, 50, 60, 70, 80}},
      {3, 4, 9, false, 0, 10, {0, 2, 4, 6, 8, 10}},
      {200, 400, 900, false, 0, 1000, {0, 200, 400, 600, 800, 1000}},
      {40, 100, 1500, false, 0, 1600, {0, 200, 400, 600, 800, 1000, 1200, 1400, 1600}},
      {700, 1000, 5000, false, 0, 6000, {0, 1000, 2000, 3000, 4000, 5000, 6000}},
      // Exactly 20 times the median stays linear; one more goes logarithmic.
      {40, 50, 1000, false, 0, 1200, {0, 200, 400, 600, 800, 1000, 1200}},
      {40, 50, 1001, true, 20, 2000, {20, 50, 100, 200, 500, 1000, 2000}},
      // A median of 0 counts as 1.
      {0, 0, 20, false, 0, 25, {0, 5, 10, 15, 20, 25}},
      {0, 0, 21, true, 1, 50, {1, 2, 5, 10, 20, 50}},
      // Logarithmic below the stall line too, when one chunk is far slower.
      {14, 20, 450, true, 10, 500, {10, 20, 50, 100, 200, 500}},
      // Low rounds down to 1-2-5 and stays within 1 to 500 ms.
      {-5, -5, 100, true, 1, 200, {1, 2, 5, 10, 20, 50, 100, 200}},
      {5, 5, 150, true, 5, 200, {5, 10, 20, 50, 100, 200}},
      {900,
       1000,
       900000,
       true,
       500,
       1000000,
       {500, 1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000}},
      // Up to 5000 times from Low to High every 1-2-5 tick; beyond, the powers of ten and the ends.
      {3, 50, 9000, true, 2, 10000, {2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000}},
      {1, 50, 9000, true, 1, 10000, {1, 10, 100, 1000, 10000}},
      {2, 100, 40000, true, 2, 50000, {2, 10, 100, 1000, 10000, 50000}},
      {1, 500, 1200000, true, 1, 2000000, {1, 10, 100, 1000, 10000, 100000, 1000000, 2000000}},
      {1, 3, 2000000000, true, 1, 5e9, {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 5e9}},
  };
  for (const TCase& Case : kCases) {
    SCOPED_TRACE(testing::Message() << "min " << Case.MinMs << ", median " << Case.MedianMs << ", max "
                                    << Case.MaxMs);
    const TScale Scale = LatencyScale(Case.MinMs, Case.MedianMs, Case.MaxMs);
    EXPECT_EQ(Scale.Log, Case.Log);
    EXPECT_DOUBLE_EQ(Scale.Low, Case.Low);
    EXPECT_DOUBLE_EQ(Scale.High, Case.High);
    ExpectTicks(Scale.Ticks, Case.Ticks);
  }
}

TEST(ChartScaleTest, ThroughputScaleSharesALinearLatencyGrid) {
  struct TCase {
    std::int32_t MaxMBps;
    double LatencyHigh, LatencyStep;  // 0 for a logarithmic latency axis
    double High, Step;
  };
  const TCase kCases[] = {
      // Beside a logarithmic latency axis: its own 1-2-2.5-5 steps over 5% headroom.
      {0, 0, 0, 100, 20},  // nothing measured: 0 to 100
      {-10, 0, 0, 100, 20},
      {95, 0, 0, 100, 20},
      {100, 0, 0, 120, 20},
      {3000, 0, 0, 4000, 1000},
      {1, 0, 0, 1.2, 0.2},
      // Beside a linear one: as many parts as it has, a step from 1-1.2-1.5-2-2.5-3-4-5-6-8.
      {0, 1200, 200, 120, 20},
      {7, 1200, 200, 9, 1.5},
      {1000, 1200, 200, 1200, 200},
      {1142, 1200, 200, 1200, 200},
      {1500, 1200, 200, 1800, 300},
      {571, 1200, 200, 600, 100},  // over 8: the next power of ten
      {5000, 1200, 200, 6000, 1000},
      {123555, 1200, 200, 150000, 25000},
      {800, 1600, 200, 960, 120},
      {3000, 6000, 1000, 3600, 600},
  };
  for (const TCase& Case : kCases) {
    TScale Latency;
    if (Case.LatencyStep > 0) {
      Latency = LinearScale(Case.LatencyHigh, Case.LatencyStep);
    } else {
      Latency.Log = true;
      Latency.Low = 2;
      Latency.High = 10000;
    }
    SCOPED_TRACE(testing::Message() << Case.MaxMBps << " MB/s beside "
                                    << (Latency.Log ? "a log axis" : "a linear axis"));
    const TScale Scale = ThroughputScale(Case.MaxMBps, Latency);
    EXPECT_FALSE(Scale.Log);
    EXPECT_DOUBLE_EQ(Scale.High, Case.High);
    std::vector<double> Ticks;
    for (int I = 0; I * Case.Step <= Case.High * (1 + 1e-9); ++I) Ticks.push_back(I * Case.Step);
    ExpectTicks(Scale.Ticks, Ticks);
    if (!Latency.Log) {
      EXPECT_EQ(Scale.Ticks.size(), Latency.Ticks.size());
    }
  }
}

}  // namespace
