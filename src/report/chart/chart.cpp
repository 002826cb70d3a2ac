#include "report/chart/chart.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/units.h"
#include "report/chart/chart_scale.h"
#include "report/chart/svg_writer.h"

namespace {

// The page and the plot area inside it, in SVG user units.
constexpr double kWidth = 1200;
constexpr double kHeight = 600;
constexpr double kLeft = 80;
constexpr double kRight = 1110;
constexpr double kTop = 100;
constexpr double kBottom = 468;
constexpr double kCentreX = (kLeft + kRight) / 2;
constexpr double kMiddleY = (kTop + kBottom) / 2;

// Dark enough to survive a grey-scale printer, distinct in colour.
constexpr const char* kInk = "#222222";
constexpr const char* kMuted = "#666666";
constexpr const char* kGrid = "#e4e4e4";
constexpr const char* kLatencyColour = "#1f5fa8";
constexpr const char* kLatencyLineColour = "#9bb8dd";
constexpr const char* kSlowColour = "#c62828";
constexpr const char* kThroughputColour = "#e07b00";
constexpr const char* kChunkRateColour = "#f2b766";
constexpr const char* kFlushColour = "#555555";
constexpr const char* kSpawnColour = "#2e7d32";
constexpr const char* kDespawnColour = "#7b1fa2";
constexpr const char* kProbeColour = "#ad1457";
constexpr const char* kTemperatureColour = "#00838f";
constexpr const char* kHealthColour = "#b71c1c";
constexpr const char* kPassColour = "#8d6e63";
constexpr const char* kCliffColour = "#d84315";
constexpr const char* kRecoveryColour = "#00897b";
constexpr const char* kSteadyColour = "#283593";
constexpr const char* kIdleColour = "#455a64";
constexpr const char* kDeletionColour = "#6d4c41";

constexpr const char* kMinus = "\xE2\x88\x92";  // U+2212, wider than a hyphen
constexpr const char* kDash = " \xE2\x80\x94 ";
constexpr const char* kDot = " \xC2\xB7 ";
constexpr const char* kDegrees =
    "\xC2\xB0"
    "C";
// White outline behind labels that may sit on top of data.
constexpr const char* kHalo =
    " stroke=\"#ffffff\" stroke-width=\"3\" stroke-linejoin=\"round\" paint-order=\"stroke\"";

// Rounded as the console rounds (halfway away from zero), so that the chart
// and the progress lines agree; trailing zeros dropped.
std::string GB(double AGB) {
  std::string Text = FormatGigabytes(std::llround(AGB * kBytesPerGB), AGB < 10 ? 2 : 1, ".");
  while (Text.back() == '0') Text.pop_back();
  if (Text.back() == '.') Text.pop_back();
  return Text + " GB";
}

// "1000 ms", from the write loop's threshold so that the labels follow it.
std::string StallText() {
  return std::to_string(kStallThresholdMs) + " ms";
}

double TargetGB(const TChartData& AData) {
  return static_cast<double>(std::max<std::int64_t>(AData.TotalSize, 0)) / kBytesPerGB;
}

double WrittenGB(const TChartData& AData) {
  return AData.Chunks.empty() ? 0.0 : std::max(AData.Chunks.back().GBWritten, 0.0);
}

// Every figure of the chunks the layout needs, in one pass over the marks.
struct TChunkFigures {
  std::int32_t MinMs = 0;
  std::int32_t MaxMs = 0;
  std::int32_t MedianMs = 0;
  std::int32_t MaxMBps = 0;
  double RateTopMBps = 0;   // the top the chunks' own rates ask for
  bool ChunkRates = false;  // some chunk's own rate is known
  std::int64_t Chunks = 0;
  std::int64_t SlowCount = 0;
  std::int64_t FlushCount = 0;
  std::size_t FlushMarks = 0;  // marks with a flush
  std::int64_t ChunksPerMark = 1;
};

// The 99th percentile of the chunks' own rates: a chunk that went to the
// cache in a millisecond does not flatten every other onto the axis. 0: none
// known.
double RateTop(const std::vector<TChunkRecord>& AChunks) {
  std::vector<double> Rates;
  Rates.reserve(AChunks.size());
  for (const TChunkRecord& Chunk : AChunks)
    if (const double Rate = Chunk.OwnMBps(); Rate >= 0) Rates.push_back(Rate);
  if (Rates.empty()) return 0;
  const auto Nth = Rates.begin() + static_cast<std::ptrdiff_t>((Rates.size() - 1) * 99 / 100);
  std::nth_element(Rates.begin(), Nth, Rates.end());
  return *Nth;
}

TChunkFigures MeasureChunks(const std::vector<TChunkRecord>& AChunks, const TLatencyHistogram& ALatencies) {
  TChunkFigures Figures;
  if (AChunks.empty()) return Figures;
  TLatencyHistogram Own;
  Figures.MinMs = AChunks.front().Fastest();
  for (const TChunkRecord& Chunk : AChunks) {
    Figures.MinMs = std::min(Figures.MinMs, std::max(Chunk.Fastest(), 0));
    Figures.MaxMs = std::max(Figures.MaxMs, std::max(Chunk.Slowest(), 0));
    Figures.MaxMBps = std::max(Figures.MaxMBps, Chunk.ThroughputMBps);
    Figures.Chunks += Chunk.Chunks;
    Figures.SlowCount += Chunk.Slow();
    Figures.FlushCount += Chunk.FlushCount();
    if (Chunk.Flushed) ++Figures.FlushMarks;
    Figures.ChunksPerMark = std::max(Figures.ChunksPerMark, Chunk.Chunks);
    if (ALatencies.Empty()) Own.Add(Chunk.LatencyMs, Chunk.Chunks);
  }
  // The upper median, of every chunk when the run gave its latencies.
  const TLatencyHistogram& Latencies = ALatencies.Empty() ? Own : ALatencies;
  Figures.MedianMs = std::max(Latencies.Nth(Latencies.Count() / 2), 0);
  Figures.RateTopMBps = RateTop(AChunks);
  Figures.ChunkRates = Figures.RateTopMBps > 0;
  return Figures;
}

// Where values land on the page: latency on the left axis, throughput on
// the right, GB written along the bottom.
struct TPlot {
  TScale Latency;
  TScale Throughput;
  double XHigh;  // GB at the right edge
  double XStep;  // GB between x ticks

  double X(double AGB) const { return kLeft + std::clamp(AGB / XHigh, 0.0, 1.0) * (kRight - kLeft); }
  double LatencyY(double AMs) const { return kBottom - Latency.Fraction(AMs) * (kBottom - kTop); }
  double ThroughputY(double AMBps) const { return kBottom - Throughput.Fraction(AMBps) * (kBottom - kTop); }
  // A fast drive's axis ends below the stall line, which is then only named.
  bool StallShown() const { return Latency.High >= kStallThresholdMs * (1 - 1e-9); }
};

TPlot MakePlot(const TChartData& AData, const TChunkFigures& AFigures) {
  TPlot Plot;
  Plot.Latency = AData.Chunks.empty() ? LinearScale(1200, 200)
                                      : LatencyScale(AFigures.MinMs, AFigures.MedianMs, AFigures.MaxMs);
  const double RateTop = std::max<double>(AFigures.MaxMBps, AFigures.RateTopMBps);
  Plot.Throughput =
      ThroughputScale(static_cast<std::int32_t>(std::ceil(std::min(RateTop, 2e9))), Plot.Latency);
  Plot.XHigh = std::max(TargetGB(AData), WrittenGB(AData));
  if (!(Plot.XHigh > 0) || !std::isfinite(Plot.XHigh)) Plot.XHigh = 1;
  Plot.XStep = TickStep(Plot.XHigh, 10);
  return Plot;
}

// Labels along one strip, pushed into a second row when they would touch
// the one before; a label with no room left is dropped (its marker stays).
class TLabelRows {
 public:
  explicit TLabelRows(std::size_t ARows) : FRightEdges(ARows, -1e9) {}
  int Place(double ACentreX, double AWidth) {
    for (std::size_t Row = 0; Row < FRightEdges.size(); ++Row)
      if (ACentreX - AWidth / 2 > FRightEdges[Row] + 4) {
        FRightEdges[Row] = ACentreX + AWidth / 2;
        return static_cast<int>(Row);
      }
    return -1;
  }

 private:
  std::vector<double> FRightEdges;
};

// The XML declaration, the page and its title for the viewer's tab.
void DrawFrame(TSvgOut& AOut, const TChartData& AData) {
  AOut << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
       << "\" viewBox=\"0 0 " << kWidth << " " << kHeight
       << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  const std::string Mode = EscapeXml(AData.Mode, 100);
  AOut << "<title>Kelvarin" << (Mode.empty() ? "" : kDash + Mode) << kDash << EscapeXml(AData.TestPath, 100)
       << "</title>\n";
  AOut << "<rect width=\"" << kWidth << "\" height=\"" << kHeight << "\" fill=\"#ffffff\"/>\n";
}

// The mode, where and how much, and how the run ended.
void DrawHeading(TSvgOut& AOut, const TChartData& AData) {
  const std::string Mode = EscapeXml(AData.Mode, 100);
  AOut << "<g fill=\"" << kInk << "\">\n";
  AOut.Label(kLeft, 30, "Kelvarin" + (Mode.empty() ? std::string() : kDash + Mode),
             " font-size=\"18\" font-weight=\"bold\"");
  // A run of several passes wrote its file's size more than once.
  const std::int64_t Passes = AData.Marks.Passes;
  const std::string Target = Passes > 1
                                 ? " in " + std::to_string(Passes) + " passes of " + GB(TargetGB(AData))
                                 : " of " + GB(TargetGB(AData));
  AOut.Label(
      kLeft, 50,
      "Test folder: " + EscapeXml(AData.TestPath, 100) + kDot + "written " + GB(WrittenGB(AData)) + Target,
      " font-size=\"13\"");
  AOut << "</g>\n";
  std::string Status;
  if (AData.Interrupted) Status = "Interrupted (Ctrl+C)";
  if (!AData.Failure.empty())
    Status += (Status.empty() ? "" : kDot) + std::string("Failed: ") + EscapeXml(AData.Failure, 120);
  if (!Status.empty())
    AOut.Label(kLeft, 69, Status,
               std::string(" font-size=\"13\" font-weight=\"bold\" fill=\"") + kSlowColour + "\"");
}

// Under everything else, so that the data stays readable across it.
void DrawGrid(TSvgOut& AOut, const TPlot& APlot) {
  AOut << "<g stroke=\"" << kGrid << "\" stroke-width=\"1\">\n";
  for (double Tick : APlot.Latency.Ticks)
    AOut.Line(kLeft, APlot.LatencyY(Tick), kRight, APlot.LatencyY(Tick));
  for (double Tick = APlot.XStep; Tick < APlot.XHigh * (1 - 1e-9); Tick += APlot.XStep)
    AOut.Line(APlot.X(Tick), kTop, APlot.X(Tick), kBottom);
  AOut << "</g>\n";
}

void DrawStallLine(TSvgOut& AOut, const TPlot& APlot) {
  if (!APlot.StallShown()) return;
  const double StallY = APlot.LatencyY(kStallThresholdMs);
  AOut.Line(kLeft, StallY, kRight, StallY,
            std::string(" class=\"stall-line\" stroke=\"") + kSlowColour +
                "\" stroke-width=\"1.2\" stroke-dasharray=\"6 4\"");
}

// Each mark's own rate, thin and light under the running average: a write
// cliff is a step in it where the average only bends.
void DrawChunkRates(TSvgOut& AOut, const std::vector<TChunkRecord>& AChunks, const TPlot& APlot) {
  AOut << "<polyline class=\"chunk-rate\" fill=\"none\" stroke=\"" << kChunkRateColour
       << "\" stroke-width=\"1\" stroke-linejoin=\"round\" points=\"";
  for (const TChunkRecord& Chunk : AChunks)
    if (const double Rate = Chunk.OwnMBps(); Rate >= 0)
      AOut << APlot.X(Chunk.GBWritten) << "," << APlot.ThroughputY(Rate) << " ";
  AOut.Text().back() = '"';
  AOut << "/>\n";
}

void DrawThroughputLine(TSvgOut& AOut, const std::vector<TChunkRecord>& AChunks, const TPlot& APlot) {
  AOut << "<polyline class=\"throughput\" fill=\"none\" stroke=\"" << kThroughputColour
       << "\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"";
  for (const TChunkRecord& Chunk : AChunks)
    AOut << APlot.X(Chunk.GBWritten) << "," << APlot.ThroughputY(std::max(Chunk.ThroughputMBps, 0)) << " ";
  AOut.Text().back() = '"';
  AOut << "/>\n";
}

// Marks of several chunks: a band from the fastest to the slowest of each.
void DrawLatencyRange(TSvgOut& AOut, const std::vector<TChunkRecord>& AChunks, const TPlot& APlot) {
  AOut << "<polygon class=\"latency-range\" fill=\"" << kLatencyLineColour
       << "\" fill-opacity=\"0.5\" stroke=\"none\" points=\"";
  for (const TChunkRecord& Chunk : AChunks)
    AOut << APlot.X(Chunk.GBWritten) << "," << APlot.LatencyY(std::max(Chunk.Slowest(), 0)) << " ";
  for (auto It = AChunks.rbegin(); It != AChunks.rend(); ++It)
    AOut << APlot.X(It->GBWritten) << "," << APlot.LatencyY(std::max(It->Fastest(), 0)) << " ";
  AOut.Text().back() = '"';
  AOut << "/>\n";
}

// A thin line through the chunks, then a mark on each: slow ones last so
// that they stay on top.
void DrawLatencySeries(TSvgOut& AOut, const std::vector<TChunkRecord>& AChunks, const TPlot& APlot,
                       const TChunkFigures& AFigures) {
  if (AFigures.ChunksPerMark > 1) DrawLatencyRange(AOut, AChunks, APlot);
  AOut << "<polyline class=\"latency\" fill=\"none\" stroke=\"" << kLatencyLineColour
       << "\" stroke-width=\"1\" stroke-linejoin=\"round\" points=\"";
  for (const TChunkRecord& Chunk : AChunks)
    AOut << APlot.X(Chunk.GBWritten) << "," << APlot.LatencyY(std::max(Chunk.LatencyMs, 0)) << " ";
  AOut.Text().back() = '"';
  AOut << "/>\n";

  // Marks shrink as they crowd, but stay visible.
  const double Radius = std::clamp((kRight - kLeft) / static_cast<double>(AChunks.size()) * 0.5, 1.2, 3.0);
  const std::string RadiusText = Num(Radius);
  for (const bool Slow : {false, true}) {
    if (Slow && AFigures.SlowCount == 0) continue;
    AOut << "<g fill=\"" << (Slow ? kSlowColour : kLatencyColour) << "\">\n";
    for (const TChunkRecord& Chunk : AChunks) {
      if ((Chunk.Slow() > 0) != Slow) continue;
      AOut << "<circle class=\"" << (Chunk.Chunks > 1 ? "chunks" : "chunk") << "\" cx=\""
           << APlot.X(Chunk.GBWritten) << "\" cy=\"" << APlot.LatencyY(std::max(Chunk.LatencyMs, 0))
           << "\" r=\"" << RadiusText << "\"/>\n";
    }
    AOut << "</g>\n";
  }
}

// Ticks standing on the x axis.
void DrawFlushes(TSvgOut& AOut, const std::vector<TChunkRecord>& AChunks, const TPlot& APlot,
                 const TChunkFigures& AFigures) {
  if (AFigures.FlushMarks == 0) return;
  // Hairlines when they crowd, so a flush on every chunk stays a band and not a bar.
  const double FlushWidth =
      std::clamp((kRight - kLeft) / static_cast<double>(AFigures.FlushMarks) * 0.4, 0.5, 1.5);
  AOut << "<g stroke=\"" << kFlushColour << "\" stroke-width=\"" << FlushWidth << "\">\n";
  for (const TChunkRecord& Chunk : AChunks)
    if (Chunk.Flushed)
      AOut.Line(APlot.X(Chunk.GBWritten), kBottom, APlot.X(Chunk.GBWritten), kBottom - 8, " class=\"flush\"");
  AOut << "</g>\n";
}

// The drive's temperature on a scale of its own, whole tens around what it
// read, labelled inside the right axis.
void DrawTemperatures(TSvgOut& AOut, const std::vector<THealthPoint>& APoints, const TPlot& APlot) {
  if (APoints.empty()) return;
  auto [Low, High] =
      std::minmax_element(APoints.begin(), APoints.end(),
                          [](const THealthPoint& A, const THealthPoint& B) { return A.TempC < B.TempC; });
  TScale Scale;
  Scale.Low = std::floor((Low->TempC - 5) / 10.0) * 10;
  Scale.High = std::ceil((High->TempC + 5) / 10.0) * 10;
  for (double Tick = Scale.Low; Tick <= Scale.High; Tick += 10) Scale.Ticks.push_back(Tick);
  auto Y = [&](double AC) { return kBottom - Scale.Fraction(AC) * (kBottom - kTop); };
  AOut << "<polyline class=\"temperature\" fill=\"none\" stroke=\"" << kTemperatureColour
       << "\" stroke-width=\"1.6\" stroke-linejoin=\"round\" points=\"";
  for (const THealthPoint& Point : APoints)
    AOut << APlot.X(static_cast<double>(Point.Bytes) / kBytesPerGB) << "," << Y(Point.TempC) << " ";
  AOut.Text().back() = '"';
  AOut << "/>\n<g fill=\"" << kTemperatureColour << "\">\n";
  for (double Tick : Scale.Ticks)
    AOut.Label(kRight - 6, Y(Tick) + 4, Num(Tick, 3) + kDegrees,
               std::string(" font-size=\"11\" text-anchor=\"end\"") + kHalo);
  AOut << "</g>\n";
}

// A diamond just above the x axis for each change the drive reported.
void DrawHealthEvents(TSvgOut& AOut, const std::vector<THealthEvent>& AEvents, const TPlot& APlot) {
  for (const THealthEvent& Event : AEvents) {
    const double GBAt = static_cast<double>(Event.Bytes) / kBytesPerGB;
    const double EventX = APlot.X(GBAt);
    AOut << "<g class=\"health\" fill=\"" << kHealthColour << "\">\n<title>";
    AOut << EscapeXml("Drive: " + Event.Text + " at " + GB(std::max(GBAt, 0.0)));
    AOut << "</title>\n<path d=\"M" << EventX << " " << kBottom - 22 << "l5 6l-5 6l-5 -6z\"/>\n</g>\n";
  }
}

// A marker just inside the plot's top edge, labelled with the stall's length.
void DrawProbeStall(TSvgOut& AOut, const TChartEvent& AEvent, const TPlot& APlot, TLabelRows& ARows) {
  const double EventX = APlot.X(AEvent.GBWritten);
  const std::string Text = std::to_string(AEvent.Value) + " ms";
  AOut << "<g class=\"probe-stall\" fill=\"" << kProbeColour << "\">\n<title>File-system probe stalled "
       << Text << " at " << GB(std::max(AEvent.GBWritten, 0.0)) << "</title>\n<path d=\"M" << EventX - 5
       << " " << kTop + 1 << "h10l-5 9z\"/>\n";
  const int Row = ARows.Place(EventX, TextWidth(Text.size(), 11));
  if (Row >= 0)
    AOut.Label(EventX, kTop + 22 + 12 * Row, Text,
               std::string(" font-size=\"11\" text-anchor=\"middle\"") + kHalo);
  AOut << "</g>\n";
}

// A dashed line across the plot, numbered above it. ARunning holds the
// numbers of the workers started and not yet stopped.
void DrawWorkerEvent(TSvgOut& AOut, const TChartEvent& AEvent, const TPlot& APlot, TLabelRows& ARows,
                     std::vector<std::int32_t>& ARunning) {
  const double EventX = APlot.X(AEvent.GBWritten);
  const bool Spawn = AEvent.Kind == TChartEventKind::ceSpawn;
  // The adaptive control stops the newest worker first.
  std::string Worker;
  if (Spawn) {
    Worker = std::to_string(AEvent.Value);
    ARunning.push_back(AEvent.Value);
  } else if (!ARunning.empty()) {
    Worker = std::to_string(ARunning.back());
    ARunning.pop_back();
  }
  const char* Colour = Spawn ? kSpawnColour : kDespawnColour;
  const std::string Text = (Spawn ? "+" : kMinus) + Worker;
  AOut << "<g class=\"" << (Spawn ? "spawn" : "despawn") << "\" fill=\"" << Colour
       << "\">\n<title>TRIM worker " << (Worker.empty() ? "" : Worker + " ")
       << (Spawn ? "started" : "stopped") << " at " << GB(std::max(AEvent.GBWritten, 0.0)) << "</title>\n";
  AOut.Line(EventX, kTop, EventX, kBottom,
            std::string(" stroke=\"") + Colour + "\" stroke-width=\"1.4\" stroke-dasharray=\"4 3\"");
  const int Row = ARows.Place(EventX, TextWidth(Worker.size() + 1, 12) + 4);
  if (Row >= 0) AOut.Label(EventX, kTop - 5 - 14 * Row, Text, " font-weight=\"bold\" text-anchor=\"middle\"");
  AOut << "</g>\n";
}

// Workers above the plot, probe stalls just inside its top edge.
void DrawEvents(TSvgOut& AOut, const std::vector<TChartEvent>& AEvents, const TPlot& APlot) {
  TLabelRows WorkerRows(2), ProbeRows(2);
  std::vector<std::int32_t> Running;
  for (const TChartEvent& Event : AEvents)
    if (Event.Kind == TChartEventKind::ceProbeStall)
      DrawProbeStall(AOut, Event, APlot, ProbeRows);
    else
      DrawWorkerEvent(AOut, Event, APlot, WorkerRows, Running);
}

// One line across the plot with its label just below the top edge, in the
// first row that has room.
void DrawRunMark(TSvgOut& AOut, const TPlot& APlot, TLabelRows& ARows, double AGB, const char* AClass,
                 const char* AColour, const std::string& ALabel, const std::string& ATitle) {
  const double X = APlot.X(AGB);
  AOut << "<g class=\"" << AClass << "\" fill=\"" << AColour << "\">\n<title>" << EscapeXml(ATitle)
       << "</title>\n";
  AOut.Line(X, kTop, X, kBottom,
            std::string(" stroke=\"") + AColour + "\" stroke-width=\"1.4\" stroke-dasharray=\"2 3\"");
  const int Row = ARows.Place(X, TextWidth(ALabel.size(), 11) + 4);
  if (Row >= 0)
    AOut.Label(X, kTop + 14 + 14 * Row, EscapeXml(ALabel),
               std::string(" font-size=\"11\" text-anchor=\"middle\"") + kHalo);
  AOut << "</g>\n";
}

// Idle: two bars; a deletion: a cross. Centred on AX, AY.
void DrawPauseGlyph(TSvgOut& AOut, bool ADeletion, double AX, double AY) {
  if (ADeletion) {
    AOut << "<path d=\"M" << AX - 4 << " " << AY - 4 << "l8 8m0 -8l-8 8\" stroke=\"" << kDeletionColour
         << "\" stroke-width=\"2.2\" fill=\"none\"/>\n";
    return;
  }
  AOut << "<path d=\"M" << AX - 3.5 << " " << AY - 5 << "h2.5v10h-2.5zM" << AX + 1 << " " << AY - 5
       << "h2.5v10h-2.5z\" fill=\"" << kIdleColour << "\"/>\n";
}

std::string PauseTitle(const TRunMarks::TPause& APause) {
  const std::string Length = APause.Deletion ? std::to_string(std::llround(APause.Seconds * 1000)) + " ms"
                                             : std::to_string(std::llround(APause.Seconds)) + " s";
  std::string Title = APause.Deletion ? "Deleting the file took " + Length : "Idle " + Length;
  if (APause.Count > 1)
    Title += " in all, " + std::to_string(APause.Count) + (APause.Deletion ? " deletions" : " pauses") +
             " before passes " + std::to_string(APause.Pass) + " to " + std::to_string(APause.LastPass);
  else
    Title += " before pass " + std::to_string(APause.Pass);
  return Title + ", at " + GB(APause.GBWritten);
}

// A pause has no width on an axis of GB written: a mark just above the x
// axis where it happened, its kind and length in its tooltip.
void DrawPauses(TSvgOut& AOut, const std::vector<TRunMarks::TPause>& APauses, const TPlot& APlot) {
  for (const TRunMarks::TPause& Pause : APauses) {
    AOut << "<g class=\"" << (Pause.Deletion ? "deletion" : "idle") << "\">\n<title>"
         << EscapeXml(PauseTitle(Pause)) << "</title>\n";
    DrawPauseGlyph(AOut, Pause.Deletion, APlot.X(Pause.GBWritten), kBottom - (Pause.Deletion ? 24 : 10));
    AOut << "</g>\n";
  }
}

// A repeated run's pass boundaries, cliffs and steady state.
void DrawRunMarks(TSvgOut& AOut, const TRunMarks& AMarks, const TPlot& APlot) {
  TLabelRows Rows(3);
  for (const TRunMarks::TPassStart& Start : AMarks.PassStarts) {
    const std::string Pass = "pass " + std::to_string(Start.Pass);
    DrawRunMark(AOut, APlot, Rows, Start.GBWritten, "pass", kPassColour, Pass,
                Pass + " began at " + GB(Start.GBWritten));
  }
  for (const TRunMarks::TCliff& Cliff : AMarks.Cliffs) {
    const std::string At = " at " + GB(Cliff.GBWritten);
    if (Cliff.Recovery)
      DrawRunMark(AOut, APlot, Rows, Cliff.GBWritten, "recovery", kRecoveryColour, "recovered",
                  "Write rate recovered to " + std::to_string(Cliff.ToMBps) + " MB/s" + At);
    else
      DrawRunMark(AOut, APlot, Rows, Cliff.GBWritten, "cliff", kCliffColour, "cliff",
                  "Write rate fell from " + std::to_string(Cliff.FromMBps) + " MB/s to " +
                      std::to_string(Cliff.ToMBps) + " MB/s" + At);
  }
  if (AMarks.SteadyGB >= 0)
    DrawRunMark(AOut, APlot, Rows, AMarks.SteadyGB, "steady", kSteadyColour, "steady",
                "Steady state at round " + std::to_string(AMarks.SteadyRound) + " at " + GB(AMarks.SteadyGB));
}

// The axis lines and their ticks, on top of the data.
void DrawAxes(TSvgOut& AOut, const TPlot& APlot) {
  const std::string ThroughputStroke = std::string(" stroke=\"") + kThroughputColour + "\"";
  AOut << "<g stroke=\"" << kInk << "\" stroke-width=\"1\" fill=\"none\">\n";
  AOut.Line(kLeft, kTop, kLeft, kBottom);
  AOut.Line(kLeft, kBottom, kRight, kBottom);
  AOut.Line(kRight, kTop, kRight, kBottom, ThroughputStroke);
  for (double Tick : APlot.Latency.Ticks)
    AOut.Line(kLeft - 5, APlot.LatencyY(Tick), kLeft, APlot.LatencyY(Tick));
  for (double Tick : APlot.Throughput.Ticks)
    AOut.Line(kRight, APlot.ThroughputY(Tick), kRight + 5, APlot.ThroughputY(Tick), ThroughputStroke);
  for (double Tick = 0; Tick <= APlot.XHigh * (1 + 1e-9); Tick += APlot.XStep)
    AOut.Line(APlot.X(Tick), kBottom, APlot.X(Tick), kBottom + 5);
  AOut << "</g>\n";
}

// The tick values and the axis titles; the right axis in the throughput's colour.
void DrawAxisLabels(TSvgOut& AOut, const TPlot& APlot) {
  AOut << "<g fill=\"" << kInk << "\">\n";
  for (double Tick : APlot.Latency.Ticks)
    AOut.Label(kLeft - 8, APlot.LatencyY(Tick) + 4, Num(Tick, 3), " text-anchor=\"end\"");
  for (double Tick = 0; Tick <= APlot.XHigh * (1 + 1e-9); Tick += APlot.XStep)
    AOut.Label(APlot.X(Tick), kBottom + 19, Num(Tick, 3), " text-anchor=\"middle\"");
  AOut.Label(kCentreX, kBottom + 42, "GB written", " font-size=\"13\" text-anchor=\"middle\"");
  AOut << "<text transform=\"translate(24 " << kMiddleY
       << ") rotate(-90)\" font-size=\"13\" text-anchor=\"middle\">"
       << (APlot.Latency.Log ? "Write latency (ms, log scale)" : "Write latency (ms)") << "</text>\n";
  AOut << "</g>\n";

  AOut << "<g fill=\"" << kThroughputColour << "\">\n";
  for (double Tick : APlot.Throughput.Ticks)
    AOut.Label(kRight + 8, APlot.ThroughputY(Tick) + 4, Num(Tick, 3));
  AOut << "<text transform=\"translate(" << kWidth - 22 << " " << kMiddleY
       << ") rotate(90)\" font-size=\"13\" text-anchor=\"middle\">Throughput (MB/s)</text>\n</g>\n";
}

// Drawn after the axes so that its halo keeps it readable over them.
void DrawStallLabel(TSvgOut& AOut, const TPlot& APlot) {
  if (!APlot.StallShown()) return;
  AOut.Label(kRight - 6, APlot.LatencyY(kStallThresholdMs) - 6, "stall (" + StallText() + ")",
             std::string(" font-size=\"11\" text-anchor=\"end\" fill=\"") + kSlowColour + "\"" + kHalo);
}

void DrawEmptyNote(TSvgOut& AOut) {
  AOut.Label(
      kCentreX, kMiddleY, "No chunks were written",
      std::string(" class=\"empty-note\" font-size=\"18\" text-anchor=\"middle\" fill=\"") + kMuted + "\"");
}

enum class TSwatch {
  swLatency,
  swRange,
  swSlow,
  swThroughput,
  swChunkRate,
  swStall,
  swFlush,
  swSpawn,
  swDespawn,
  swProbe,
  swTemperature,
  swHealth,
  swPass,
  swCliff,
  swRecovery,
  swSteady,
  swIdle,
  swDeletion
};

const char* RunMarkColour(TSwatch ASwatch) {
  if (ASwatch == TSwatch::swPass) return kPassColour;
  if (ASwatch == TSwatch::swCliff) return kCliffColour;
  return ASwatch == TSwatch::swRecovery ? kRecoveryColour : kSteadyColour;
}

void DrawSwatch(TSvgOut& AOut, TSwatch ASwatch, double AX, double AY) {
  switch (ASwatch) {
    case TSwatch::swLatency:
      AOut.Line(AX, AY, AX + 24, AY,
                std::string(" stroke=\"") + kLatencyLineColour + "\" stroke-width=\"1\"");
      AOut << "<circle cx=\"" << AX + 12 << "\" cy=\"" << AY << "\" r=\"3\" fill=\"" << kLatencyColour
           << "\"/>\n";
      break;
    case TSwatch::swRange:
      AOut << "<rect x=\"" << AX << "\" y=\"" << AY - 5 << "\" width=\"24\" height=\"10\" fill=\""
           << kLatencyLineColour << "\" fill-opacity=\"0.5\"/>\n";
      break;
    case TSwatch::swSlow:
      AOut << "<circle cx=\"" << AX + 12 << "\" cy=\"" << AY << "\" r=\"3\" fill=\"" << kSlowColour
           << "\"/>\n";
      break;
    case TSwatch::swThroughput:
      AOut.Line(AX, AY, AX + 24, AY, std::string(" stroke=\"") + kThroughputColour + "\" stroke-width=\"2\"");
      break;
    case TSwatch::swChunkRate:
      AOut.Line(AX, AY, AX + 24, AY,
                std::string(" stroke=\"") + kChunkRateColour + "\" stroke-width=\"1.6\"");
      break;
    case TSwatch::swIdle:
    case TSwatch::swDeletion:
      DrawPauseGlyph(AOut, ASwatch == TSwatch::swDeletion, AX + 12, AY);
      break;
    case TSwatch::swStall:
      AOut.Line(AX, AY, AX + 24, AY,
                std::string(" stroke=\"") + kSlowColour + "\" stroke-width=\"1.6\" stroke-dasharray=\"6 4\"");
      break;
    case TSwatch::swFlush:
      AOut.Line(AX + 12, AY + 5, AX + 12, AY - 3, std::string(" stroke=\"") + kFlushColour + "\"");
      AOut.Line(AX + 4, AY + 5, AX + 20, AY + 5, std::string(" stroke=\"") + kInk + "\"");
      break;
    case TSwatch::swSpawn:
    case TSwatch::swDespawn:
      AOut.Line(AX + 12, AY - 7, AX + 12, AY + 7,
                std::string(" stroke=\"") + (ASwatch == TSwatch::swSpawn ? kSpawnColour : kDespawnColour) +
                    "\" stroke-width=\"1.4\" stroke-dasharray=\"4 2\"");
      break;
    case TSwatch::swProbe:
      AOut << "<path d=\"M" << AX + 7 << " " << AY - 4 << "h10l-5 8z\" fill=\"" << kProbeColour << "\"/>\n";
      break;
    case TSwatch::swTemperature:
      AOut.Line(AX, AY, AX + 24, AY,
                std::string(" stroke=\"") + kTemperatureColour + "\" stroke-width=\"1.6\"");
      break;
    case TSwatch::swHealth:
      AOut << "<path d=\"M" << AX + 12 << " " << AY - 6 << "l5 6l-5 6l-5 -6z\" fill=\"" << kHealthColour
           << "\"/>\n";
      break;
    default:
      AOut.Line(AX + 12, AY - 7, AX + 12, AY + 7,
                std::string(" stroke=\"") + RunMarkColour(ASwatch) +
                    "\" stroke-width=\"1.4\" stroke-dasharray=\"2 3\"");
      break;
  }
}

struct TLegendEntry {
  TSwatch Swatch;
  std::string Text;  // escaped
};

bool HasEvent(const std::vector<TChartEvent>& AEvents, TChartEventKind AKind) {
  return std::any_of(AEvents.begin(), AEvents.end(),
                     [AKind](const TChartEvent& AEvent) { return AEvent.Kind == AKind; });
}

void AddRunMarkEntries(const TRunMarks& AMarks, std::vector<TLegendEntry>& AEntries) {
  const auto Has = [&](bool ARecovery) {
    return std::any_of(AMarks.Cliffs.begin(), AMarks.Cliffs.end(),
                       [&](const TRunMarks::TCliff& ACliff) { return ACliff.Recovery == ARecovery; });
  };
  if (!AMarks.PassStarts.empty()) AEntries.push_back({TSwatch::swPass, "Pass began"});
  if (Has(false)) AEntries.push_back({TSwatch::swCliff, "Write cliff"});
  if (Has(true)) AEntries.push_back({TSwatch::swRecovery, "Write rate recovered"});
  if (AMarks.SteadyGB >= 0) AEntries.push_back({TSwatch::swSteady, "Steady state reached"});
  const auto HasPause = [&](bool ADeletion) {
    return std::any_of(AMarks.Pauses.begin(), AMarks.Pauses.end(),
                       [&](const TRunMarks::TPause& APause) { return APause.Deletion == ADeletion; });
  };
  if (HasPause(false)) AEntries.push_back({TSwatch::swIdle, "Idle pause before a pass"});
  if (HasPause(true)) AEntries.push_back({TSwatch::swDeletion, "File deleted before a pass"});
}

// Only what the chart shows, so that the legend never explains an empty series.
std::vector<TLegendEntry> LegendEntries(const TChartData& AData, const TChunkFigures& AFigures,
                                        const TPlot& APlot) {
  std::vector<TLegendEntry> Entries;
  if (AFigures.ChunksPerMark > 1) {
    Entries.push_back({TSwatch::swLatency, "Mean write latency of " + std::to_string(AFigures.ChunksPerMark) +
                                               " chunks (ms, left)"});
    Entries.push_back({TSwatch::swRange, "Their fastest to slowest chunk"});
    if (AFigures.SlowCount > 0)
      Entries.push_back({TSwatch::swSlow, "A chunk over " + StallText() + " among them"});
  } else {
    Entries.push_back({TSwatch::swLatency, "Write latency per chunk (ms, left)"});
    if (AFigures.SlowCount > 0) Entries.push_back({TSwatch::swSlow, "Chunk over " + StallText()});
  }
  Entries.push_back({TSwatch::swThroughput, "Running throughput (MB/s, right)"});
  if (AFigures.ChunkRates)
    Entries.push_back({TSwatch::swChunkRate,
                       AFigures.ChunksPerMark > 1
                           ? "Own rate of " + std::to_string(AFigures.ChunksPerMark) + " chunks (MB/s, right)"
                           : std::string("Each chunk's own rate (MB/s, right)")});
  if (APlot.StallShown())
    Entries.push_back({TSwatch::swStall, "Stall threshold"});
  else
    Entries.push_back({TSwatch::swStall, "Stall line " + StallText() + ": above the scale"});
  if (AFigures.FlushCount > 0) Entries.push_back({TSwatch::swFlush, "Flush"});
  if (HasEvent(AData.Events, TChartEventKind::ceSpawn))
    Entries.push_back({TSwatch::swSpawn, "TRIM worker started (+number)"});
  if (HasEvent(AData.Events, TChartEventKind::ceDespawn))
    Entries.push_back({TSwatch::swDespawn, "TRIM worker stopped (" + std::string(kMinus) + "number)"});
  if (HasEvent(AData.Events, TChartEventKind::ceProbeStall))
    Entries.push_back({TSwatch::swProbe, "File-system probe stall (ms)"});
  if (!AData.Temperatures.empty())
    Entries.push_back({TSwatch::swTemperature, "Drive temperature (" + std::string(kDegrees) + ")"});
  if (!AData.HealthEvents.empty()) Entries.push_back({TSwatch::swHealth, "Drive health event"});
  AddRunMarkEntries(AData.Marks, Entries);
  return Entries;
}

// Up to four entries a row in fixed columns below the x axis title: the
// columns line up whatever font the viewer substitutes.
void DrawLegend(TSvgOut& AOut, const std::vector<TLegendEntry>& AEntries) {
  constexpr std::size_t kColumns = 4;
  constexpr double kColumnWidth = 262;
  AOut << "<g class=\"legend\" font-size=\"12\" fill=\"" << kInk << "\">\n";
  for (std::size_t I = 0; I < AEntries.size(); ++I) {
    const std::size_t Row = I / kColumns, Column = I % kColumns;
    const std::size_t InRow = std::min(kColumns, AEntries.size() - Row * kColumns);
    const double X = kCentreX - kColumnWidth * static_cast<double>(InRow) / 2 +
                     kColumnWidth * static_cast<double>(Column) + 20;
    const double Y = 534 + 16 * static_cast<double>(Row);
    DrawSwatch(AOut, AEntries[I].Swatch, X, Y - 4);
    AOut.Label(X + 30, Y, AEntries[I].Text);
  }
  AOut << "</g>\n";
}

// One line of totals at the foot of the page.
void DrawSummary(TSvgOut& AOut, const std::vector<TChunkRecord>& AChunks, const TChunkFigures& AFigures) {
  const std::string Summary =
      std::to_string(AFigures.Chunks) + (AFigures.Chunks == 1 ? " chunk" : " chunks") + kDot + "median " +
      std::to_string(AFigures.MedianMs) + " ms" + kDot + "max " + std::to_string(AFigures.MaxMs) + " ms" +
      kDot + std::to_string(AFigures.SlowCount) + " over " + StallText() + kDot +
      std::to_string(AFigures.FlushCount) + (AFigures.FlushCount == 1 ? " flush" : " flushes") + kDot +
      "final throughput " + std::to_string(AChunks.back().ThroughputMBps) + " MB/s";
  AOut.Label(kCentreX, kHeight - 14, Summary,
             std::string(" font-size=\"11\" text-anchor=\"middle\" fill=\"") + kMuted + "\"");
}

}  // namespace

std::string RenderChartSvg(const TChartData& AData) {
  const bool Empty = AData.Chunks.empty();
  const TChunkFigures Figures = MeasureChunks(AData.Chunks, AData.Latencies);
  const TPlot Plot = MakePlot(AData, Figures);

  // In painting order: later sections draw over earlier ones.
  TSvgOut Out(8192 + AData.Chunks.size() * 110 + AData.Events.size() * 300);
  DrawFrame(Out, AData);
  DrawHeading(Out, AData);
  DrawGrid(Out, Plot);
  DrawStallLine(Out, Plot);
  if (!Empty) {
    if (Figures.ChunkRates) DrawChunkRates(Out, AData.Chunks, Plot);
    DrawThroughputLine(Out, AData.Chunks, Plot);
    DrawLatencySeries(Out, AData.Chunks, Plot, Figures);
    DrawFlushes(Out, AData.Chunks, Plot, Figures);
  }
  DrawTemperatures(Out, AData.Temperatures, Plot);
  DrawHealthEvents(Out, AData.HealthEvents, Plot);
  DrawEvents(Out, AData.Events, Plot);
  DrawRunMarks(Out, AData.Marks, Plot);
  DrawPauses(Out, AData.Marks.Pauses, Plot);
  DrawAxes(Out, Plot);
  DrawAxisLabels(Out, Plot);
  DrawStallLabel(Out, Plot);
  if (Empty) DrawEmptyNote(Out);
  DrawLegend(Out, LegendEntries(AData, Figures, Plot));
  if (!Empty) DrawSummary(Out, AData.Chunks, Figures);
  Out << "</svg>\n";
  return std::move(Out.Text());
}
