#include "report/qos.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

struct TGoodCase {
  const char* Text;
  TOpKind Op;
  bool Max;
  double Percent;
  std::int64_t LimitNs;
};

TEST(QosTest, ReadsTargets) {
  for (const TGoodCase& Case : {
           TGoodCase{"write:p99.99=5ms", TOpKind::okWrite, false, 99.99, 5000000},
           TGoodCase{"trim_truncate:max=15ms", TOpKind::okTrimTruncate, true, 0, 15000000},
           TGoodCase{"READ:P50=800US", TOpKind::okRead, false, 50, 800000},
           TGoodCase{"flush:max=1.5s", TOpKind::okFlush, true, 0, 1500000000},
           TGoodCase{"probe:p99.9=0.25ms", TOpKind::okProbe, false, 99.9, 250000},
           TGoodCase{"big_delete:p90=2s", TOpKind::okBigDelete, false, 90, 2000000000},
           TGoodCase{"trim_write:p99.9999999=1us", TOpKind::okTrimWrite, false, 99.9999999, 1000},
           TGoodCase{"trim_delete:max=0.000000001s", TOpKind::okTrimDelete, true, 0, 1},
           TGoodCase{"write:max=0.0015us", TOpKind::okWrite, true, 0, 2},  // half a nanosecond up
           TGoodCase{"write:max=0ms", TOpKind::okWrite, true, 0, 0},
       }) {
    std::vector<TQosTarget> Targets;
    ASSERT_TRUE(ReadQosTargets(Case.Text, Targets)) << Case.Text;
    ASSERT_EQ(Targets.size(), 1u) << Case.Text;
    EXPECT_EQ(Targets[0].Op, Case.Op) << Case.Text;
    EXPECT_EQ(Targets[0].Max, Case.Max) << Case.Text;
    if (!Case.Max) {
      EXPECT_DOUBLE_EQ(Targets[0].Percent, Case.Percent) << Case.Text;
    }
    EXPECT_EQ(Targets[0].LimitNs, Case.LimitNs) << Case.Text;
  }
  std::vector<TQosTarget> Targets;
  ASSERT_TRUE(ReadQosTargets("write:p99.99=5ms,trim_truncate:p99=10ms,trim_truncate:max=15ms", Targets));
  ASSERT_EQ(Targets.size(), 3u);
  EXPECT_EQ(Targets[1].Op, TOpKind::okTrimTruncate);
  EXPECT_EQ(Targets[1].PercentText, "99");
  EXPECT_EQ(Targets[2].LimitNs, 15000000);
}

// Anything else is refused and leaves the targets as they were.
TEST(QosTest, RefusesWhatItCannotRead) {
  for (const char* Text : {"",
                           ",",
                           "write",
                           "write:",
                           "write:p99",
                           "write:p99=",
                           "write:p99=10",
                           "write:p99=10 ms",
                           " write:p99=1ms",
                           "write:p99=1ms ",
                           "write:p99=10m",
                           "write:p99=10mss",
                           "write:p99=10ns",
                           "write:p99=-1ms",
                           "write:p99=+1ms",
                           "write:p99=1e3us",
                           "write:p99=.5s",
                           "write:p99=5.s",
                           "write:p99=1,5ms",
                           "write:p100=1ms",
                           "write:p0=1ms",
                           "write:p=1ms",
                           "write:p99.=1ms",
                           "write:p.9=1ms",
                           "write:99=1ms",
                           "write:p99.99999999=1ms",
                           "write:min=1ms",
                           "write:max<5ms",
                           "write:max>=5ms",
                           "write:max=<5ms",
                           "writes:max=5ms",
                           "Write :max=5ms",
                           "write:max=5ms,",
                           ",write:max=5ms",
                           "write:max=5ms,,read:max=1s",
                           "write:max=5ms;read:max=1s",
                           "write:p99=10ms:max",
                           "write=5ms:max",
                           "write:max=99999999999999999999s",
                           "write:max=9999999999s",
                           "write:max=0.0000000001s",
                           "write:p99x=1ms"}) {
    std::vector<TQosTarget> Targets(1);
    EXPECT_FALSE(ReadQosTargets(Text, Targets)) << Text;
    EXPECT_EQ(Targets.size(), 1u) << Text;
  }
}

// Met at or below the target; a percentile of too few operations (and an
// operation that never ran) counts as missed.
TEST(QosTest, JudgesEachTarget) {
  auto Truncates = std::make_unique<TOpHistogram>();
  for (int I = 0; I < 5069; ++I) Truncates->Record(I < 2560 ? 839680 : 4096000);
  for (int I = 0; I < 50; ++I) Truncates->Record(9830400);
  Truncates->Record(12300000);
  const auto Empty = std::make_unique<TOpHistogram>();
  struct TCase {
    const char* Target;
    const char* Separator;
    bool Met;
    const char* Line;
  };
  for (const TCase& Case : {
           TCase{"trim_truncate:p99=10ms", ".", true, "QoS: trim_truncate p99 4.10 ms, target 10 ms: met"},
           TCase{"trim_truncate:p99=4ms", ".", false, "QoS: trim_truncate p99 4.10 ms, target 4 ms: missed"},
           TCase{"trim_truncate:p99=4.096ms", ",", true,
                 "QoS: trim_truncate p99 4,10 ms, target 4,096 ms: met"},
           TCase{"trim_truncate:p99=4095.999us", ".", false,
                 "QoS: trim_truncate p99 4.10 ms, target 4095.999 us: missed"},
           TCase{"trim_truncate:p50=0.84ms", ",", true, "QoS: trim_truncate p50 840 us, target 0,84 ms: met"},
           TCase{"trim_truncate:p50=839us", ".", false,
                 "QoS: trim_truncate p50 840 us, target 839 us: missed"},
           TCase{"TRIM_TRUNCATE:MAX=15MS", ".", true, "QoS: trim_truncate max 12.3 ms, target 15 ms: met"},
           TCase{"trim_truncate:max=12ms", ".", false,
                 "QoS: trim_truncate max 12.3 ms, target 12 ms: missed"},
           TCase{"trim_truncate:p99.99=10ms", ".", false,
                 "QoS: trim_truncate p99.99 -, target 10 ms: not enough operations (5120, needs 10000)"},
           TCase{"trim_delete:max=1s", ".", false,
                 "QoS: trim_delete max -, target 1 s: not enough operations (0, needs 1)"},
       }) {
    std::vector<TQosTarget> Targets;
    ASSERT_TRUE(ReadQosTargets(Case.Target, Targets)) << Case.Target;
    const TOpHistogram& Histogram = Targets[0].Op == TOpKind::okTrimTruncate ? *Truncates : *Empty;
    const TQosVerdict Verdict = JudgeQos(Targets[0], Histogram, Case.Separator);
    EXPECT_EQ(Verdict.Met, Case.Met) << Case.Target;
    EXPECT_EQ(Verdict.Line, Case.Line) << Case.Target;
  }
}

// Each target judged on its own operation, named in one form whatever its
// case, for the JSON summary and the metrics' label.
TEST(QosTest, TargetsAreJudgedOnTheirOwnOperationAndNamedInOneForm) {
  auto Histograms = std::make_unique<std::array<TOpHistogram, kOpKindCount>>();
  for (int I = 1; I <= 100; ++I) (*Histograms)[static_cast<int>(TOpKind::okFlush)].Record(I * 1000000LL);
  (*Histograms)[static_cast<int>(TOpKind::okWrite)].Record(1000);
  std::vector<TQosTarget> Targets;
  ASSERT_TRUE(ReadQosTargets("FLUSH:P99=99.5MS,write:max=0.5us,flush:max=100ms,probe:max=1s", Targets));
  const std::vector<TQosResult> Results = JudgeQosTargets(Targets, *Histograms);
  ASSERT_EQ(Results.size(), 4u);
  const char* const Texts[] = {"flush:p99=99.5ms", "write:max=0.5us", "flush:max=100ms", "probe:max=1s"};
  const bool Met[] = {true, false, true, false};
  const std::int64_t Counts[] = {100, 1, 100, 0};
  for (std::size_t I = 0; I < Results.size(); ++I) {
    EXPECT_EQ(Results[I].Verdict.Target, Texts[I]);
    EXPECT_EQ(Results[I].Verdict.Met, Met[I]) << Texts[I];
    EXPECT_EQ(Results[I].Verdict.Count, Counts[I]) << Texts[I];
  }
  EXPECT_EQ(Results[0].Verdict.ValueNs, TOpHistogram::UpperEdge(TOpHistogram::BucketOf(99000000)));
  EXPECT_EQ(Results[3].Verdict.ValueNs, 0);
  EXPECT_TRUE(QosMissed(Results));
  EXPECT_FALSE(QosMissed({Results[0], Results[2]}));
  EXPECT_FALSE(QosMissed({}));
}

}  // namespace
