#include "report/chart/qos_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/format.h"
#include "report/chart/svg_writer.h"
#include "report/op_latency.h"

namespace {

// The page and the plot area inside it, in SVG user units.
constexpr double kWidth = 1100;
constexpr double kHeight = 600;
constexpr double kLeft = 90;
constexpr double kRight = 800;
constexpr double kTop = 80;
constexpr double kBottom = 500;
constexpr double kLegendX = 830;

constexpr const char* kInk = "#222222";
constexpr const char* kMuted = "#666666";
constexpr const char* kGrid = "#e4e4e4";
constexpr const char* kMissedColour = "#c62828";
// In TOpKind's order; dark enough for a grey-scale printer, distinct in colour.
constexpr const char* kOpColours[kOpKindCount] = {"#1f5fa8", "#555555", "#e07b00", "#2e7d32",
                                                  "#7b1fa2", "#6d4c41", "#ad1457", "#00838f"};
constexpr const char* kDash = " \xE2\x80\x94 ";
constexpr const char* kAtMost = " \xE2\x89\xA4 ";  // U+2264
constexpr const char* kHalo =
    " stroke=\"#ffffff\" stroke-width=\"3\" stroke-linejoin=\"round\" paint-order=\"stroke\"";

// The nines axis' ticks; "max" sits one step past the last.
constexpr const char* kNinesLabels[] = {"0", "90", "99", "99.9", "99.99", "99.999", "max"};
constexpr double kMaxNines = 6;

// Nines past 99.999 are drawn between it and the maximum, never on it.
double AxisNines(double ANines) {
  return ANines <= 5 ? ANines : 5 + (ANines - 5) / (ANines - 4);
}

double X(double ANines) {
  return kLeft + (kRight - kLeft) * std::clamp(ANines, 0.0, kMaxNines) / kMaxNines;
}

// The fraction AAtOrBelow of ACount values as nines: the last value, whose
// fraction is 1, at the highest percentile ACount values tell apart.
double NinesOfFraction(std::int64_t AAtOrBelow, std::int64_t ACount) {
  if (AAtOrBelow >= ACount) return AxisNines(std::log10(static_cast<double>(ACount)));
  return AxisNines(-std::log10(1 - static_cast<double>(AAtOrBelow) / static_cast<double>(ACount)));
}

// The latency axis: whole decades of nanoseconds.
struct TDecades {
  int Low = 3;
  int High = 4;
  double Y(std::int64_t ANs) const {
    const double Log = std::log10(static_cast<double>(std::max<std::int64_t>(ANs, 1)));
    const double Fraction = std::clamp((Log - Low) / (High - Low), 0.0, 1.0);
    return kBottom - (kBottom - kTop) * Fraction;
  }
};

// From the decade at or below the fastest value to the one at or above the
// slowest value or target.
TDecades DecadesOf(const TQosPlotData& AData) {
  std::int64_t Low = -1, High = 1;
  auto Take = [&](std::int64_t ANs) {
    const std::int64_t Ns = std::max<std::int64_t>(ANs, 1);
    Low = Low < 0 ? Ns : std::min(Low, Ns);
    High = std::max(High, Ns);
  };
  for (const TOpHistogram& Histogram : *AData.Histograms)
    if (!Histogram.Empty()) {
      Take(Histogram.Min());
      Take(Histogram.Max());
    }
  for (const TQosResult& Result : AData.Targets) Take(Result.Target.LimitNs);
  TDecades Decades;
  if (Low < 0) return Decades;
  Decades.Low = static_cast<int>(std::floor(std::log10(static_cast<double>(Low))));
  Decades.High =
      std::max(Decades.Low + 1, static_cast<int>(std::ceil(std::log10(static_cast<double>(High)))));
  return Decades;
}

// "1 us", "10 ms", "100 s".
std::string DecadeText(int ADecade) {
  static const char* const kUnits[] = {" ns", " us", " ms", " s"};
  const int Unit = std::clamp(ADecade / 3, 0, 3);
  std::string Text = "1";
  for (int I = Unit * 3; I < ADecade; ++I) Text += "0";
  return Text + kUnits[Unit];
}

void DrawFrame(TSvgOut& AOut, const TQosPlotData& AData) {
  AOut << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
       << "\" viewBox=\"0 0 " << kWidth << " " << kHeight
       << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  AOut << "<title>Kelvarin latency by percentile" << kDash << EscapeXml(AData.TestPath, 100) << "</title>\n";
  AOut << "<rect width=\"" << kWidth << "\" height=\"" << kHeight << "\" fill=\"#ffffff\"/>\n";
  AOut << "<g fill=\"" << kInk << "\">\n";
  AOut.Label(kLeft, 30, "Kelvarin" + std::string(kDash) + "latency by percentile",
             " font-size=\"18\" font-weight=\"bold\"");
  AOut.Label(kLeft, 52, EscapeXml(AData.Mode, 100) + kDash + EscapeXml(AData.TestPath, 100),
             " font-size=\"13\"");
  AOut << "</g>\n";
}

void DrawAxes(TSvgOut& AOut, const TDecades& ADecades) {
  AOut << "<g class=\"axes\" fill=\"" << kMuted << "\">\n";
  for (int Decade = ADecades.Low; Decade <= ADecades.High; ++Decade) {
    const double Y = ADecades.Y(static_cast<std::int64_t>(std::llround(std::pow(10.0, Decade))));
    AOut.Line(kLeft, Y, kRight, Y, std::string(" stroke=\"") + kGrid + "\"");
    AOut.Label(kLeft - 8, Y + 4, DecadeText(Decade), " text-anchor=\"end\"");
  }
  for (int Nines = 0; Nines <= static_cast<int>(kMaxNines); ++Nines) {
    AOut.Line(X(Nines), kTop, X(Nines), kBottom, std::string(" stroke=\"") + kGrid + "\"");
    AOut.Label(X(Nines), kBottom + 18, kNinesLabels[Nines], " text-anchor=\"middle\"");
  }
  AOut << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kRight - kLeft << "\" height=\""
       << kBottom - kTop << "\" fill=\"none\" stroke=\"" << kInk << "\"/>\n";
  AOut.Label((kLeft + kRight) / 2, kBottom + 42, "Percentile", " font-size=\"13\" text-anchor=\"middle\"");
  AOut << "<text transform=\"translate(" << kLeft - 62 << " " << (kTop + kBottom) / 2
       << ") rotate(-90)\" font-size=\"13\" text-anchor=\"middle\">Latency (log scale)</text>\n";
  AOut << "</g>\n";
}

// The operation's latency at each percentile, a step a bucket, then a dashed
// line to its maximum.
void DrawCurve(TSvgOut& AOut, TOpKind AOp, const TOpHistogram& AHistogram, const TDecades& ADecades) {
  const std::int64_t Count = AHistogram.Count(), Max = AHistogram.Max();
  const char* Colour = kOpColours[static_cast<int>(AOp)];
  AOut << "<path class=\"curve\" data-op=\"" << OpName(AOp) << "\" fill=\"none\" stroke=\"" << Colour
       << "\" stroke-width=\"2\" d=\"";
  std::int64_t Below = 0;
  double LastX = X(0), LastY = 0;
  for (const TOpHistogram::TBucket& Bucket : AHistogram.Buckets()) {
    LastY = ADecades.Y(std::min(Bucket.Upper, Max));
    AOut << (Below == 0 ? "M" : " L") << X(NinesOfFraction(Below, Count)) << " " << LastY;
    Below += Bucket.Count;
    LastX = X(NinesOfFraction(Below, Count));
    AOut << " L" << LastX << " " << LastY;
  }
  AOut << "\"/>\n";
  AOut.Line(LastX, LastY, X(kMaxNines), ADecades.Y(Max),
            std::string(" stroke=\"") + Colour + "\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\"");
  AOut << "<circle class=\"max\" data-op=\"" << OpName(AOp) << "\" cx=\"" << X(kMaxNines) << "\" cy=\""
       << ADecades.Y(Max) << "\" r=\"4\" fill=\"" << Colour << "\"/>\n";
}

// Each target as a bar at its limit over its percentile, with its verdict.
void DrawTargets(TSvgOut& AOut, const TQosPlotData& AData, const TDecades& ADecades) {
  int Index = 0;
  for (const auto& [Target, Verdict] : AData.Targets) {
    const double TargetX = X(Target.Max ? kMaxNines : AxisNines(NinesOf(Target.Percent)));
    const double Y = ADecades.Y(Target.LimitNs);
    const char* Colour = kOpColours[static_cast<int>(Target.Op)];
    AOut << "<g class=\"target\" data-target=\"" << EscapeXml(Verdict.Target) << "\" data-met=\""
         << (Verdict.Met ? "1" : "0") << "\">\n";
    AOut.Line(TargetX - 14, Y, TargetX + 14, Y, std::string(" stroke=\"") + Colour + "\" stroke-width=\"4\"");
    const char* Said = Verdict.Met ? "met" : Verdict.Count < Verdict.Needed ? "too few operations" : "missed";
    const std::string Text = std::string(OpName(Target.Op)) + " " +
                             (Target.Max ? std::string("max") : "p" + Target.PercentText) + kAtMost +
                             Target.LimitNumber + " " + Target.LimitUnit + ": " + Said;
    AOut.Label(TargetX, Y - 8 - 14 * (Index++ % 3), EscapeXml(Text),
               std::string(" font-size=\"11\" text-anchor=\"") + (Target.Max ? "end" : "middle") +
                   "\" fill=\"" + (Verdict.Met ? kInk : kMissedColour) + "\"" + kHalo);
    AOut << "</g>\n";
  }
}

// An entry an operation that ran, with its count and maximum.
void DrawLegend(TSvgOut& AOut, const TQosPlotData& AData) {
  AOut << "<g class=\"legend\" fill=\"" << kInk << "\">\n";
  double Y = kTop + 8;
  for (int Op = 0; Op < kOpKindCount; ++Op) {
    const TOpHistogram& Histogram = (*AData.Histograms)[Op];
    if (Histogram.Empty()) continue;
    AOut.Line(kLegendX, Y - 4, kLegendX + 24, Y - 4,
              std::string(" stroke=\"") + kOpColours[Op] + "\" stroke-width=\"2\"");
    AOut.Label(kLegendX + 32, Y,
               std::string(kOpNames[Op]) + ": " + Counted(Histogram.Count(), "op", "ops") + ", max " +
                   FormatOpTime(Histogram.Max(), "."));
    Y += 20;
  }
  if (!AData.Targets.empty()) {
    AOut.Line(kLegendX, Y - 4, kLegendX + 24, Y - 4,
              std::string(" stroke=\"") + kMuted + "\" stroke-width=\"4\"");
    AOut.Label(kLegendX + 32, Y, "-qos target at its percentile");
  }
  AOut << "</g>\n";
}

}  // namespace

double NinesOf(double APercent) {
  if (APercent >= 100) return kMaxNines;
  return -std::log10(1 - std::max(APercent, 0.0) / 100);
}

std::string RenderQosPlotSvg(const TQosPlotData& AData) {
  TSvgOut Out(64 * 1024);
  DrawFrame(Out, AData);
  const TDecades Decades = DecadesOf(AData);
  DrawAxes(Out, Decades);
  bool Any = false;
  for (int Op = 0; Op < kOpKindCount; ++Op)
    if (!(*AData.Histograms)[Op].Empty()) {
      DrawCurve(Out, static_cast<TOpKind>(Op), (*AData.Histograms)[Op], Decades);
      Any = true;
    }
  if (!Any)
    Out.Label(
        (kLeft + kRight) / 2, (kTop + kBottom) / 2, "No operation was timed",
        std::string(" class=\"empty-note\" font-size=\"18\" text-anchor=\"middle\" fill=\"") + kMuted + "\"");
  DrawTargets(Out, AData, Decades);
  DrawLegend(Out, AData);
  Out << "</svg>\n";
  return Out.Text();
}
