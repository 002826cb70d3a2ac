#include "report/chart/qos_plot.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

namespace {

TEST(QosPlotTest, TheNinesAxisPutsEachPercentileAtItsNines) {
  struct TCase {
    double Percent;
    double Nines;
  };
  for (const TCase& Case : {TCase{0, 0}, TCase{90, 1}, TCase{99, 2}, TCase{99.9, 3}, TCase{99.99, 4},
                            TCase{99.999, 5}, TCase{99.9999, 6}, TCase{100, 6}})
    EXPECT_NEAR(NinesOf(Case.Percent), Case.Nines, 1e-9) << Case.Percent;
}

std::size_t Count(const std::string& AText, const std::string& APattern) {
  const std::regex Pattern(APattern);
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(AText.begin(), AText.end(), Pattern), std::sregex_iterator()));
}

// A curve and a maximum for each operation that ran, none for the others,
// and a note when none ran; each target with its verdict.
TEST(QosPlotTest, EachOperationThatRanHasACurveAndEachTargetAMark) {
  auto Histograms = std::make_unique<std::array<TOpHistogram, kOpKindCount>>();
  TQosPlotData Data{"Safe", "/mnt/a&b", Histograms.get(), {}};
  const std::string Empty = RenderQosPlotSvg(Data);
  EXPECT_EQ(Count(Empty, "class=\"curve\""), 0u);
  EXPECT_EQ(Count(Empty, "No operation was timed"), 1u);
  EXPECT_EQ(Count(Empty, "/mnt/a&amp;b"), 2u);

  for (int I = 1; I <= 20000; ++I) (*Histograms)[static_cast<int>(TOpKind::okTrimTruncate)].Record(I * 100LL);
  (*Histograms)[static_cast<int>(TOpKind::okProbe)].Record(3000000000LL);
  std::vector<TQosTarget> Targets;
  ASSERT_TRUE(ReadQosTargets("trim_truncate:p99.99=1ms,probe:max=1s,read:p50=1ms", Targets));
  Data.Targets = JudgeQosTargets(Targets, *Histograms);
  const std::string Svg = RenderQosPlotSvg(Data);
  EXPECT_EQ(Count(Svg, "<path class=\"curve\" data-op=\"trim_truncate\""), 1u);
  EXPECT_EQ(Count(Svg, "<path class=\"curve\" data-op=\"probe\""), 1u);
  EXPECT_EQ(Count(Svg, "class=\"curve\""), 2u);
  EXPECT_EQ(Count(Svg, "<circle class=\"max\""), 2u);
  EXPECT_EQ(Count(Svg, "No operation was timed"), 0u);
  EXPECT_EQ(Count(Svg, "<g class=\"target\" data-target=\"trim_truncate:p99.99=1ms\" data-met=\"0\">"), 1u);
  EXPECT_EQ(Count(Svg, "<g class=\"target\" data-target=\"probe:max=1s\" data-met=\"0\">"), 1u);
  EXPECT_EQ(Count(Svg, "read p50 \xE2\x89\xA4 1 ms: too few operations"), 1u);
  EXPECT_EQ(Count(Svg, "trim_truncate p99.99 \xE2\x89\xA4 1 ms: missed"), 1u);
  // The latency axis reaches from 100 ns to the probe's 3 s, in decades.
  EXPECT_EQ(Count(Svg, ">100 ns</text>"), 1u);
  EXPECT_EQ(Count(Svg, ">10 s</text>"), 1u);
  EXPECT_EQ(Count(Svg, ">100 s</text>"), 0u);
  EXPECT_EQ(Svg.rfind("</svg>\n"), Svg.size() - 7);
}

}  // namespace
