#include "report/op_latency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

struct TTimeCase {
  std::int64_t Ns;
  const char* Text;
};

// Three significant digits, rounded half up, in the unit the rounded figure
// falls in: 999.5 us is 1.00 ms, not 1000 us.
TEST(OpLatencyTest, FormatsTimesWithThreeDigits) {
  for (const TTimeCase& Case : {TTimeCase{0, "0.000 us"},           TTimeCase{250, "0.250 us"},
                                TTimeCase{999, "0.999 us"},         TTimeCase{1000, "1.00 us"},
                                TTimeCase{9994, "9.99 us"},         TTimeCase{9995, "10.0 us"},
                                TTimeCase{99949, "99.9 us"},        TTimeCase{99950, "100 us"},
                                TTimeCase{839680, "840 us"},        TTimeCase{999499, "999 us"},
                                TTimeCase{999500, "1.00 ms"},       TTimeCase{4096000, "4.10 ms"},
                                TTimeCase{12300000, "12.3 ms"},     TTimeCase{999499999, "999 ms"},
                                TTimeCase{999500000, "1.00 s"},     TTimeCase{2500000000, "2.50 s"},
                                TTimeCase{12500000000, "12.5 s"},   TTimeCase{999500000000, "1000 s"},
                                TTimeCase{3600000000000, "3600 s"}, TTimeCase{-5, "0.000 us"}})
    EXPECT_EQ(FormatOpTime(Case.Ns, "."), Case.Text) << Case.Ns;
  EXPECT_EQ(FormatOpTime(4096000, ","), "4,10 ms");
  EXPECT_EQ(FormatOpTime(839680, ","), "840 us");
}

std::unique_ptr<TOpHistogram> Recorded(const std::vector<std::pair<std::int64_t, int>>& AValues) {
  auto Histogram = std::make_unique<TOpHistogram>();
  for (const auto& [Ns, Times] : AValues)
    for (int I = 0; I < Times; ++I) Histogram->Record(Ns);
  return Histogram;
}

// A percentile shows from 1 / (1 - p) operations on, as its bucket's upper
// edge (839,681 ns is in the bucket up to 843,776); the maximum is exact.
TEST(OpLatencyTest, BuildsTheOperationsLine) {
  const auto Truncates =
      Recorded({{839680, 2560}, {4096000, 2509}, {9830400, 46}, {10944512, 4}, {12300000, 1}});
  EXPECT_EQ(OpLatencyLine("trim_truncate", *Truncates, "."),
            "Latency trim_truncate: 5120 ops, p50 840 us, p99 4.10 ms, p99.9 9.83 ms, p99.99 -, p99.999 -, "
            "max 12.3 ms");
  const auto Writes = Recorded({{839681, 99990}, {1500000000, 9}, {3600000000000, 1}});
  EXPECT_EQ(OpLatencyLine("write", *Writes, "."),
            "Latency write: 100000 ops, p50 844 us, p99 844 us, p99.9 844 us, p99.99 844 us, p99.999 1.50 s, "
            "max 3600 s");
  EXPECT_EQ(OpLatencyLine("flush", *Recorded({{2500000, 1}}), ","),
            "Latency flush: 1 op, p50 -, p99 -, p99.9 -, p99.99 -, p99.999 -, max 2,50 ms");
  // The bucket reaches 2,506,752 ns, but no value in it is above the maximum.
  EXPECT_EQ(OpLatencyLine("probe", *Recorded({{2500000, 100}}), ","),
            "Latency probe: 100 ops, p50 2,50 ms, p99 2,50 ms, p99.9 -, p99.99 -, p99.999 -, max 2,50 ms");
  EXPECT_EQ(OpLatencyLine("read", TOpHistogram(), "."),
            "Latency read: 0 ops, p50 -, p99 -, p99.9 -, p99.99 -, p99.999 -, max -");
}

// The metrics' bounds are the histogram's edges just below the round
// figures, so each cumulative count equals the sorted list's.
TEST(OpLatencyTest, PrometheusCountsAreExact) {
  for (std::size_t I = 0; I < kPrometheusBoundsNs.size(); ++I) {
    const std::int64_t Bound = kPrometheusBoundsNs[I], Round = kPrometheusRoundNs[I];
    EXPECT_EQ(TOpHistogram::UpperEdge(TOpHistogram::BucketOf(Bound)), Bound);
    EXPECT_LE(Bound, Round);
    EXPECT_GT(static_cast<double>(Bound), 0.992 * static_cast<double>(Round));
    if (I > 0) {
      EXPECT_GT(Bound, kPrometheusBoundsNs[I - 1]);
    }
  }
  EXPECT_EQ(kPrometheusBoundsNs.front(), 49920);
  EXPECT_EQ(kPrometheusBoundsNs.back(), 9999220736);

  std::mt19937_64 Random(7);
  std::uniform_real_distribution<double> Exponent(4, 10.5);
  std::vector<std::int64_t> Values;
  for (int I = 0; I < 50000; ++I) Values.push_back(std::llround(std::pow(10.0, Exponent(Random))));
  // On each bound, and just past it.
  for (std::int64_t Bound : kPrometheusBoundsNs) Values.insert(Values.end(), {Bound, Bound, Bound + 1});
  auto Histogram = std::make_unique<TOpHistogram>();
  for (std::int64_t Value : Values) Histogram->Record(Value);
  std::sort(Values.begin(), Values.end());
  const auto Counts = PrometheusCounts(*Histogram);
  for (std::size_t I = 0; I < Counts.size(); ++I)
    EXPECT_EQ(Counts[I],
              std::upper_bound(Values.begin(), Values.end(), kPrometheusBoundsNs[I]) - Values.begin())
        << kPrometheusBoundsNs[I];
}

TEST(OpLatencyTest, WritesBoundsAsExactSeconds) {
  EXPECT_EQ(ExactSeconds(49920), "0.00004992");
  EXPECT_EQ(ExactSeconds(999424), "0.000999424");
  EXPECT_EQ(ExactSeconds(9999220736), "9.999220736");
  EXPECT_EQ(ExactSeconds(1000000000), "1");
  EXPECT_EQ(ExactSeconds(0), "0");
}

}  // namespace
