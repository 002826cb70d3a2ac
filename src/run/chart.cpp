/*
 * Turns a run's chunk records and events into one SVG page, built as a string in memory. A first
 * pass over the chunks gathers the extremes, the median and the counts; the scales follow from
 * these, latency before throughput, because the throughput axis may copy the latency axis's
 * divisions. Drawing then runs from back to front, as SVG paints in document order: grid, curves,
 * marks, events, axes, labels. The legend comes after the events, since drawing them is what finds
 * out which kinds occurred. Text from the run's data passes through Escape and coordinates through
 * Num, so neither can break the markup.
 */
#include "run/chart.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace {

// The page and the plot area inside it, in SVG user units.
constexpr double kWidth = 1200;
constexpr double kHeight = 600;
constexpr double kLeft = 80;
constexpr double kRight = 1110;
constexpr double kTop = 100;
constexpr double kBottom = 468;
// The middle of the plot, 595, not of the page, 600: the two margins differ.
constexpr double kCentreX = (kLeft + kRight) / 2;

// The write loop reports a write stall above this.
constexpr double kStallMs = 1000;
constexpr double kBytesPerGiB = 1073741824.0;

// Dark enough to survive a grey-scale printer, distinct in colour.
constexpr const char* kInk = "#222222";
constexpr const char* kMuted = "#666666";
constexpr const char* kGrid = "#e4e4e4";
constexpr const char* kLatencyColour = "#1f5fa8";
constexpr const char* kLatencyLineColour = "#9bb8dd";
constexpr const char* kSlowColour = "#c62828";
constexpr const char* kThroughputColour = "#e07b00";
constexpr const char* kFlushColour = "#555555";
constexpr const char* kSpawnColour = "#2e7d32";
constexpr const char* kDespawnColour = "#7b1fa2";
constexpr const char* kProbeColour = "#ad1457";

constexpr const char* kMinus = "\xE2\x88\x92";  // U+2212, wider than a hyphen
constexpr const char* kDash = " \xE2\x80\x94 ";
constexpr const char* kDot = " \xC2\xB7 ";
constexpr const char* kEllipsis = "\xE2\x80\xA6";
constexpr const char* kReplacement = "\xEF\xBF\xBD";
// White outline behind labels that may sit on top of data.
constexpr const char* kHalo =
    " stroke=\"#ffffff\" stroke-width=\"3\" stroke-linejoin=\"round\" paint-order=\"stroke\"";

// Fixed notation without trailing zeros; to_chars never follows a locale.
std::string Num(double AValue, int ADecimals = 1) {
  // "nan" or "inf" would not be a number to an SVG reader.
  if (!std::isfinite(AValue)) AValue = 0;
  // With the value bounded, sign, 16 digits, point and the few decimals asked for fit the 64
  // bytes, so the conversion's error code is not looked at.
  AValue = std::clamp(AValue, -1e15, 1e15);
  char Buffer[64];
  auto Result = std::to_chars(Buffer, Buffer + sizeof Buffer, AValue, std::chars_format::fixed, ADecimals);
  std::string Text(Buffer, Result.ptr);
  // Zeros go only behind a point; without this test "100" printed with no decimals would shrink to
  // "1".
  if (Text.find('.') != std::string::npos) {
    while (Text.back() == '0') Text.pop_back();
    if (Text.back() == '.') Text.pop_back();
  }
  // A small negative such as -0.04 prints as "-0.0" and is stripped to "-0".
  return Text == "-0" ? "0" : Text;
}

// The length of the UTF-8 sequence at AAt when it is well-formed and a
// character XML allows, else 0.
std::size_t Utf8Length(std::string_view AText, std::size_t AAt) {
  // AAt must lie inside AText. Example: E2 82 AC gives 2 from the lead byte, then 0x82, then
  // 0x20AC, and the length 3.
  const unsigned char Lead = static_cast<unsigned char>(AText[AAt]);
  std::size_t Length;
  std::uint32_t Code;
  // C0 and C1 are left out: they could only begin a two-byte form of a character that fits in one
  // byte.
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
    Code = Lead & 0x1Fu;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    Code = Lead & 0x0Fu;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    Code = Lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (AAt + Length > AText.size()) return 0;
  for (std::size_t I = 1; I < Length; ++I) {
    const unsigned char Next = static_cast<unsigned char>(AText[AAt + I]);
    if ((Next & 0xC0u) != 0x80u) return 0;
    Code = (Code << 6) | (Next & 0x3Fu);
  }
  // The least code each length may carry. A longer form of a smaller code is malformed: E0 80 80
  // decodes to 0, below 0x800.
  const std::uint32_t Least = Length == 2 ? 0x80u : Length == 3 ? 0x800u : 0x10000u;
  if (Code < Least || Code > 0x10FFFFu || (Code >= 0xD800u && Code <= 0xDFFFu) || Code == 0xFFFEu ||
      Code == 0xFFFFu)
    return 0;
  return Length;
}

// AText made safe for XML text and attribute values: the five reserved characters as
// entities, control characters as spaces, bytes that are not UTF-8 as U+FFFD
// (user text may come from anywhere); past AMaxChars characters an ellipsis.
std::string Escape(std::string_view AText, std::size_t AMaxChars = std::string_view::npos) {
  std::string Out;
  Out.reserve(AText.size() + 16);
  std::size_t Chars = 0;
  for (std::size_t I = 0; I < AText.size(); ++Chars) {
    // Tested only while text remains: a text of exactly AMaxChars characters gets no ellipsis.
    if (Chars == AMaxChars) {
      Out += kEllipsis;
      break;
    }
    const unsigned char C = static_cast<unsigned char>(AText[I]);
    if (C < 0x80) {
      switch (C) {
        case '&':
          Out += "&amp;";
          break;
        case '<':
          Out += "&lt;";
          break;
        case '>':
          Out += "&gt;";
          break;
        case '"':
          Out += "&quot;";
          break;
        case '\'':
          Out += "&apos;";
          break;
        default:
          // Tabs and line breaks become spaces as well, which keeps a label on one line.
          Out += C < 0x20 ? ' ' : static_cast<char>(C);
      }
      ++I;
    } else if (const std::size_t Length = Utf8Length(AText, I)) {
      Out += AText.substr(I, Length);
      I += Length;
    } else {
      // Only one byte is skipped, so a good character right behind a bad byte is still found.
      Out += kReplacement;
      ++I;
    }
  }
  return Out;
}

// A rough width of ACharCount characters of sans-serif at AFontSize, for
// spacing labels apart.
double TextWidth(std::size_t ACharCount, double AFontSize) {
  // 0.56 of the font size stands for an average glyph: 6 characters at size 11 come to about 37
  // units.
  return static_cast<double>(ACharCount) * AFontSize * 0.56;
}

// A step of 1, 2, 2.5 or 5 times a power of ten that splits ARange into at
// most AMaxParts parts.
double TickStep(double ARange, int AMaxParts) {
  // ARange must be above zero for the logarithm. Example: 1100 in at most 8 parts gives 137.5, so
  // the power is 100; 1 is too small and 2 fits, for a step of 200.
  const double Raw = ARange / AMaxParts;
  const double Power = std::pow(10.0, std::floor(std::log10(Raw)));
  // The small tolerance lets a quotient that rounding left a hair above a round step still take
  // that step.
  for (double Mantissa : {1.0, 2.0, 2.5, 5.0})
    if (Mantissa * Power >= Raw * (1 - 1e-9)) return Mantissa * Power;
  // Reached when the mantissa is above 5: a raw step of 700 becomes 1000.
  return 10 * Power;
}

// The nearest of 1, 2 or 5 times a power of ten at or above AValue (AUp), or
// at or below it.
double Round125(double AValue, bool AUp) {
  // AValue must be above zero. Example: 37 has the power 10 and goes up to 50 or down to 20.
  const double Power = std::pow(10.0, std::floor(std::log10(AValue)));
  // The 10 is there for a logarithm that rounds to just under a whole number: the power is then
  // ten times too small, and 10 makes up for it.
  const double Mantissas[] = {1, 2, 5, 10};
  if (AUp) {
    for (double Mantissa : Mantissas)
      if (Mantissa * Power >= AValue * (1 - 1e-9)) return Mantissa * Power;
    return 10 * Power;
  }
  for (int I = 3; I >= 0; --I)
    if (Mantissas[I] * Power <= AValue * (1 + 1e-9)) return Mantissas[I] * Power;
  // Left for the opposite rounding, where the power itself came out slightly above AValue.
  return Power;
}

// One vertical axis: its range and the values that get a grid line or label. High must differ from
// Low, and a logarithmic scale also needs Low above zero.
struct TScale {
  bool Log = false;
  double Low = 0;
  double High = 1;
  std::vector<double> Ticks;

  // The y of AValue, kept inside the plot.
  double Y(double AValue) const {
    double Fraction;
    if (Log)
      Fraction = std::log10(std::max(AValue, Low) / Low) / std::log10(High / Low);
    else
      Fraction = (AValue - Low) / (High - Low);
    // SVG's y grows downwards, so the fraction is taken off the bottom edge. On a log scale from 1
    // to 10000 the value 100 has the fraction 0.5 and lands at 468 - 184 = 284. Values out of
    // range are drawn on the edge.
    return kBottom - std::clamp(Fraction, 0.0, 1.0) * (kBottom - kTop);
  }
};

TScale LinearScale(double AHigh, double AStep) {
  TScale Scale;
  Scale.High = AHigh;
  // AHigh is expected to be a whole multiple of AStep; rounding absorbs the error of the division.
  // Each tick is multiplied out and not summed, so errors do not pile up.
  const int Parts = static_cast<int>(std::lround(AHigh / AStep));
  for (int I = 0; I <= Parts; ++I) Scale.Ticks.push_back(I * AStep);
  return Scale;
}

// Linear from 0 with room for the stall line; logarithmic when a few stalls
// would otherwise flatten every ordinary chunk onto the axis.
TScale LatencyScale(std::int32_t AMinMs, std::int32_t AMedianMs, std::int32_t AMaxMs) {
  // With a median of 40 ms the axis turns logarithmic above a maximum of 800 ms. The floor of 1
  // keeps the test meaningful when the median is 0.
  if (AMaxMs > 20.0 * std::max(AMedianMs, 1)) {
    TScale Scale;
    Scale.Log = true;
    // A latency of 0 has no logarithm, hence at least 1. Example: 30 ms to 5000 ms gives an axis
    // from 20 to 10000, as 5250 rounds up to the next step.
    Scale.Low = Round125(std::clamp(static_cast<double>(AMinMs), 1.0, 500.0), false);
    Scale.High = Round125(std::max(AMaxMs * 1.05, 1100.0), true);
    // Over a wider ratio the 2 and 5 ticks would crowd, so only powers of ten and the two ends
    // stay.
    const bool Dense = Scale.High / Scale.Low <= 5000;
    // Starts at the power at or below Low, so with Low at 20 the first candidate is 10, which the
    // range test below drops.
    for (double Power = std::pow(10.0, std::floor(std::log10(Scale.Low) + 1e-9)); Power <= Scale.High * 1.001;
         Power *= 10)
      for (double Mantissa : {1.0, 2.0, 5.0}) {
        const double Value = Power * Mantissa;
        // Low and High may themselves be a 2 or a 5, and the ends of the axis should carry a label
        // even when the ticks are thinned. They are compared by ratio, as the values span several
        // powers of ten.
        const bool Edge = std::fabs(Value / Scale.Low - 1) < 1e-6 || std::fabs(Value / Scale.High - 1) < 1e-6;
        if (Value >= Scale.Low * 0.999 && Value <= Scale.High * 1.001 && (Dense || Mantissa == 1 || Edge))
          Scale.Ticks.push_back(Value);
      }
    return Scale;
  }
  // At least 1100 keeps the 1000 ms line below the top edge. That minimum gives a step of 200 and,
  // rounded up to whole steps, an axis to 1200.
  const double Top = std::max(AMaxMs * 1.05, 1100.0);
  const double Step = TickStep(Top, 8);
  return LinearScale(std::ceil(Top / Step - 1e-9) * Step, Step);
}

// On a linear latency axis the throughput ticks share its grid lines.
TScale ThroughputScale(std::int32_t AMaxMBps, const TScale& ALatency) {
  // A run with no measured throughput still needs a range above zero.
  const double Top = AMaxMBps > 0 ? AMaxMBps * 1.05 : 100.0;
  if (ALatency.Log) {
    const double Step = TickStep(Top, 6);
    return LinearScale(std::ceil(Top / Step - 1e-9) * Step, Step);
  }
  // The number of parts is fixed by the latency axis, so only the step can be chosen. Example: 6
  // parts and a maximum of 3000 MB/s give 3150 / 6 = 525, the step 600 and an axis to 3600.
  const double Parts = static_cast<double>(ALatency.Ticks.size() - 1);
  const double Raw = Top / Parts;
  const double Power = std::pow(10.0, std::floor(std::log10(Raw)));
  // Stands when the raw step's mantissa is above 8: 900 becomes 1000. The finer choice of
  // mantissas than in TickStep wastes less height, as the axis cannot drop a part.
  double Step = 10 * Power;
  for (double Mantissa : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0})
    if (Mantissa * Power >= Raw * (1 - 1e-9)) {
      Step = Mantissa * Power;
      break;
    }
  return LinearScale(Step * Parts, Step);
}

// Collects the page's text. Strings go in as they are, so escaping is the caller's duty; a double
// goes through Num with one decimal, a tenth of a user unit.
class TSvgOut {
 public:
  explicit TSvgOut(std::size_t AReserve) { FText.reserve(AReserve); }
  // Writable on purpose: the polylines replace their last character through it, and the finished
  // page is moved out of it.
  std::string& Text() { return FText; }

  TSvgOut& operator<<(const std::string& AText) {
    FText += AText;
    return *this;
  }
  TSvgOut& operator<<(const char* AText) {
    FText += AText;
    return *this;
  }
  TSvgOut& operator<<(double AValue) {
    FText += Num(AValue);
    return *this;
  }

  // AAttributes starts with a space when given; AEscaped is already escaped.
  void Label(double AX, double AY, const std::string& AEscaped, const std::string& AAttributes = "") {
    *this << "<text x=\"" << AX << "\" y=\"" << AY << "\"" << AAttributes << ">" << AEscaped << "</text>\n";
  }
  void Line(double AX1, double AY1, double AX2, double AY2, const std::string& AAttributes = "") {
    *this << "<line x1=\"" << AX1 << "\" y1=\"" << AY1 << "\" x2=\"" << AX2 << "\" y2=\"" << AY2 << "\""
          << AAttributes << "/>\n";
  }

 private:
  std::string FText;
};

// Labels along one strip, pushed into a second row when they would touch
// the one before; a label with no room left is dropped (its marker stays).
class TLabelRows {
 public:
  // The edges start far to the left, so the first label of each row finds room.
  explicit TLabelRows(std::size_t ARows) : FRightEdges(ARows, -1e9) {}
  int Place(double ACentreX, double AWidth) {
    // Only the right edge of each row's last label is kept, so labels must come from left to
    // right. Example: a label 43 wide at 200 ends at 221.5; one at 240 would start at 218.5 and
    // goes to the second row, while one at 260 fits the first.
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

enum class TSwatch { swLatency, swSlow, swThroughput, swStall, swFlush, swSpawn, swDespawn, swProbe };

// AX is the sample's left edge and AY its middle. Each sample stays within 24 units of width,
// which leaves a gap before the text DrawLegend puts at 30.
void DrawSwatch(TSvgOut& AOut, TSwatch ASwatch, double AX, double AY) {
  switch (ASwatch) {
    case TSwatch::swLatency:
      AOut.Line(AX, AY, AX + 24, AY,
                std::string(" stroke=\"") + kLatencyLineColour + "\" stroke-width=\"1\"");
      AOut << "<circle cx=\"" << AX + 12 << "\" cy=\"" << AY << "\" r=\"3\" fill=\"" << kLatencyColour
           << "\"/>\n";
      break;
    case TSwatch::swSlow:
      AOut << "<circle cx=\"" << AX + 12 << "\" cy=\"" << AY << "\" r=\"3\" fill=\"" << kSlowColour
           << "\"/>\n";
      break;
    case TSwatch::swThroughput:
      AOut.Line(AX, AY, AX + 24, AY, std::string(" stroke=\"") + kThroughputColour + "\" stroke-width=\"2\"");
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
  }
}

struct TLegendEntry {
  TSwatch Swatch;
  std::string Text;  // escaped
};

// Up to four entries a row in fixed columns below the x axis title: the
// columns line up whatever font the viewer substitutes.
void DrawLegend(TSvgOut& AOut, const std::vector<TLegendEntry>& AEntries) {
  constexpr std::size_t kColumns = 4;
  constexpr double kColumnWidth = 262;
  AOut << "<g class=\"legend\" font-size=\"12\" fill=\"" << kInk << "\">\n";
  for (std::size_t I = 0; I < AEntries.size(); ++I) {
    const std::size_t Row = I / kColumns, Column = I % kColumns;
    // The last row may be shorter and is centred by its own count. With 6 entries the first row
    // starts at 595 - 524 + 20 = 91 and the second at 595 - 262 + 20 = 353.
    const std::size_t InRow = std::min(kColumns, AEntries.size() - Row * kColumns);
    const double X = kCentreX - kColumnWidth * static_cast<double>(InRow) / 2 +
                     kColumnWidth * static_cast<double>(Column) + 20;
    // The chart has at most eight kinds of entry, so two rows, at 540 and 558, stay clear of the
    // summary line at 586.
    const double Y = 540 + 18 * static_cast<double>(Row);
    DrawSwatch(AOut, AEntries[I].Swatch, X, Y - 4);
    AOut.Label(X + 30, Y, AEntries[I].Text);
  }
  AOut << "</g>\n";
}

std::string GB(double AGiB) {
  // The caller passes units of 2^30 bytes. 2.345 keeps two decimals; 212.44 becomes "212.4 GB".
  return Num(AGiB, AGiB < 10 ? 2 : 1) + " GB";
}

}  // namespace

// Expects the chunks in the order written: the curves join them in that order, and the last one
// gives the amount written and the final throughput. Works without chunks too, leaving the curves
// and the summary out.
std::string RenderChartSvg(const TChartData& AData) {
  const std::vector<TChunkRecord>& Chunks = AData.Chunks;
  const bool Empty = Chunks.empty();

  // Every figure the layout needs, in one pass and one selection: linear time.
  std::int32_t MinMs = 0, MaxMs = 0, MedianMs = 0, MaxMBps = 0;
  std::size_t SlowCount = 0, FlushCount = 0;
  if (!Empty) {
    std::vector<std::int32_t> Latencies;
    Latencies.reserve(Chunks.size());
    // Seeded from a real chunk, since a start at 0 would always win as the minimum.
    MinMs = Chunks.front().LatencyMs;
    for (const TChunkRecord& Chunk : Chunks) {
      // A negative latency counts as 0, here and where it is drawn.
      const std::int32_t Ms = std::max(Chunk.LatencyMs, 0);
      Latencies.push_back(Ms);
      MinMs = std::min(MinMs, Ms);
      MaxMs = std::max(MaxMs, Ms);
      MaxMBps = std::max(MaxMBps, Chunk.ThroughputMBps);
      if (Ms > kStallMs) ++SlowCount;
      if (Chunk.Flushed) ++FlushCount;
    }
    // For an even count this is the upper of the two middle values: 10, 20, 30, 40 give 30. The
    // selection reorders only the copy, and the chunks keep their order for drawing.
    auto Middle = Latencies.begin() + static_cast<std::ptrdiff_t>(Latencies.size() / 2);
    std::nth_element(Latencies.begin(), Middle, Latencies.end());
    MedianMs = *Middle;
  }
  // Without chunks the axis is the one a quiet run gets: 0 to 1200 in steps of 200.
  const TScale Latency = Empty ? LinearScale(1200, 200) : LatencyScale(MinMs, MedianMs, MaxMs);
  const TScale Throughput = ThroughputScale(MaxMBps, Latency);

  const double TargetGiB = static_cast<double>(std::max<std::int64_t>(AData.TotalSize, 0)) / kBytesPerGiB;
  const double WrittenGiB = Empty ? 0.0 : std::max(Chunks.back().GBWritten, 0.0);
  // The larger of the two, so that a run that wrote more than its target is not squeezed onto the
  // right edge.
  double XHigh = std::max(TargetGiB, WrittenGiB);
  // The negated test catches NaN as well as zero. A width of 1 keeps the division in X and the
  // logarithm in TickStep defined.
  if (!(XHigh > 0) || !std::isfinite(XHigh)) XHigh = 1;
  const auto X = [XHigh](double AGiB) {
    return kLeft + std::clamp(AGiB / XHigh, 0.0, 1.0) * (kRight - kLeft);
  };
  const double XStep = TickStep(XHigh, 10);

  // Only an estimate, to spare repeated growth of the string; a longer page still fits.
  TSvgOut Out(8192 + Chunks.size() * 110 + AData.Events.size() * 300);
  Out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" viewBox=\"0 0 " << kWidth << " " << kHeight
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n";

  // Escaped once here and used in both the title and the heading; escaping again would turn
  // "&amp;" into "&amp;amp;".
  const std::string Mode = Escape(AData.Mode, 100);
  const std::string Folder = Escape(AData.TestPath, 100);
  Out << "<title>Kelvarin" << (Mode.empty() ? "" : kDash + Mode) << kDash << Folder << "</title>\n";
  Out << "<rect width=\"" << kWidth << "\" height=\"" << kHeight << "\" fill=\"#ffffff\"/>\n";

  // The heading: the mode, where and how much, and how the run ended.
  Out << "<g fill=\"" << kInk << "\">\n";
  Out.Label(kLeft, 30, "Kelvarin" + (Mode.empty() ? std::string() : kDash + Mode),
            " font-size=\"18\" font-weight=\"bold\"");
  Out.Label(kLeft, 50, "Test folder: " + Folder + kDot + "written " + GB(WrittenGiB) + " of " + GB(TargetGiB),
            " font-size=\"13\"");
  Out << "</g>\n";
  std::string Status;
  if (AData.Interrupted) Status = "Interrupted (Ctrl+C)";
  // Both causes may hold, and the dot then stands between them.
  if (!AData.Failure.empty())
    Status += (Status.empty() ? "" : kDot) + std::string("Failed: ") + Escape(AData.Failure, 120);
  if (!Status.empty())
    Out.Label(kLeft, 69, Status,
              std::string(" font-size=\"13\" font-weight=\"bold\" fill=\"") + kSlowColour + "\"");

  // Grid under everything else.
  Out << "<g stroke=\"" << kGrid << "\" stroke-width=\"1\">\n";
  for (double Tick : Latency.Ticks) Out.Line(kLeft, Latency.Y(Tick), kRight, Latency.Y(Tick));
  // Inner lines only: the start and the right edge are drawn later as axes.
  for (double Tick = XStep; Tick < XHigh * (1 - 1e-9); Tick += XStep)
    Out.Line(X(Tick), kTop, X(Tick), kBottom);
  Out << "</g>\n";

  // Both kinds of latency scale reach at least 1100, so this line is never clamped to the top
  // edge.
  const double StallY = Latency.Y(kStallMs);
  Out.Line(kLeft, StallY, kRight, StallY,
           std::string(" class=\"stall-line\" stroke=\"") + kSlowColour +
               "\" stroke-width=\"1.2\" stroke-dasharray=\"6 4\"");

  if (!Empty) {
    Out << "<polyline class=\"throughput\" fill=\"none\" stroke=\"" << kThroughputColour
        << "\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"";
    for (const TChunkRecord& Chunk : Chunks)
      Out << X(Chunk.GBWritten) << "," << Throughput.Y(std::max(Chunk.ThroughputMBps, 0)) << " ";
    // Each point leaves a space behind it, and the last space becomes the closing quote. With no
    // points this would overwrite the opening quote, so it relies on the test for chunks around
    // it.
    Out.Text().back() = '"';
    Out << "/>\n";

    Out << "<polyline class=\"latency\" fill=\"none\" stroke=\"" << kLatencyLineColour
        << "\" stroke-width=\"1\" stroke-linejoin=\"round\" points=\"";
    for (const TChunkRecord& Chunk : Chunks)
      Out << X(Chunk.GBWritten) << "," << Latency.Y(std::max(Chunk.LatencyMs, 0)) << " ";
    Out.Text().back() = '"';
    Out << "/>\n";

    // Marks shrink as they crowd, but stay visible.
    const double Radius = std::clamp((kRight - kLeft) / static_cast<double>(Chunks.size()) * 0.5, 1.2, 3.0);
    // Formatted once for all circles. 100 chunks give the full 3, 300 give 1030 / 300 * 0.5 = 1.7,
    // and 1000 stop at the smallest, 1.2.
    const std::string RadiusText = Num(Radius);
    // Two rounds, so that the slow chunks are painted over the ordinary ones. The colour sits on
    // the group, which keeps each circle's text short.
    for (const bool Slow : {false, true}) {
      if (Slow && SlowCount == 0) continue;
      Out << "<g fill=\"" << (Slow ? kSlowColour : kLatencyColour) << "\">\n";
      for (const TChunkRecord& Chunk : Chunks) {
        // The same strict comparison as the slow count: exactly 1000 ms is an ordinary chunk.
        if ((Chunk.LatencyMs > kStallMs) != Slow) continue;
        Out << "<circle class=\"chunk\" cx=\"" << X(Chunk.GBWritten) << "\" cy=\""
            << Latency.Y(std::max(Chunk.LatencyMs, 0)) << "\" r=\"" << RadiusText << "\"/>\n";
      }
      Out << "</g>\n";
    }

    if (FlushCount > 0) {
      // Hairlines when they crowd, so a flush on every chunk stays a band and not a bar.
      const double FlushWidth =
          std::clamp((kRight - kLeft) / static_cast<double>(FlushCount) * 0.4, 0.5, 1.5);
      // The width is 1.5 for 200 flushes, about 0.8 for 500 and never below 0.5.
      Out << "<g stroke=\"" << kFlushColour << "\" stroke-width=\"" << FlushWidth << "\">\n";
      for (const TChunkRecord& Chunk : Chunks)
        if (Chunk.Flushed)
          Out.Line(X(Chunk.GBWritten), kBottom, X(Chunk.GBWritten), kBottom - 8, " class=\"flush\"");
      Out << "</g>\n";
    }
  }

  // Workers above the plot, probe stalls just inside its top edge.
  bool HasSpawn = false, HasDespawn = false, HasProbe = false;
  // Separate rows, as the two kinds of label lie in different strips. TLabelRows needs the events
  // in order of position.
  TLabelRows WorkerRows(2), ProbeRows(2);
  // The started workers not yet stopped, newest last: a copy in small of how the adaptive control
  // keeps its threads.
  std::vector<std::int32_t> Running;
  for (const TChartEvent& Event : AData.Events) {
    const double EventX = X(Event.GBWritten);
    const std::string Where = " at " + GB(std::max(Event.GBWritten, 0.0));
    if (Event.Kind == TChartEventKind::ceProbeStall) {
      HasProbe = true;
      const std::string Text = std::to_string(Event.Value) + " ms";
      Out << "<g class=\"probe-stall\" fill=\"" << kProbeColour << "\">\n<title>File-system probe stalled "
          << Text << Where << "</title>\n<path d=\"M" << EventX - 5 << " " << kTop + 1 << "h10l-5 9z\"/>\n";
      // Probe labels stack downwards from the top edge, worker labels upwards from it. Without a
      // free row the triangle and its title remain.
      const int Row = ProbeRows.Place(EventX, TextWidth(Text.size(), 11));
      if (Row >= 0)
        Out.Label(EventX, kTop + 22 + 12 * Row, Text,
                  std::string(" font-size=\"11\" text-anchor=\"middle\"") + kHalo);
      Out << "</g>\n";
      continue;
    }
    const bool Spawn = Event.Kind == TChartEventKind::ceSpawn;
    (Spawn ? HasSpawn : HasDespawn) = true;
    // The adaptive control stops the newest worker first.
    std::string Worker;
    // A start carries the worker's number; a stop is recorded with 0, so its number is taken from
    // the stack. Starts of 5 and 6 followed by a stop label the stop with 6. A stop with nothing
    // on the stack shows a bare minus.
    if (Spawn) {
      Worker = std::to_string(Event.Value);
      Running.push_back(Event.Value);
    } else if (!Running.empty()) {
      Worker = std::to_string(Running.back());
      Running.pop_back();
    }
    const char* Colour = Spawn ? kSpawnColour : kDespawnColour;
    const std::string Text = (Spawn ? "+" : kMinus) + Worker;
    Out << "<g class=\"" << (Spawn ? "spawn" : "despawn") << "\" fill=\"" << Colour
        << "\">\n<title>TRIM worker " << (Worker.empty() ? "" : Worker + " ")
        << (Spawn ? "started" : "stopped") << Where << "</title>\n";
    Out.Line(EventX, kTop, EventX, kBottom,
             std::string(" stroke=\"") + Colour + "\" stroke-width=\"1.4\" stroke-dasharray=\"4 3\"");
    // Counts the number's digits plus one for the sign, not the bytes of Text: the minus sign
    // takes three bytes in UTF-8.
    const int Row = WorkerRows.Place(EventX, TextWidth(Worker.size() + 1, 12) + 4);
    if (Row >= 0)
      Out.Label(EventX, kTop - 5 - 14 * Row, Text, " font-weight=\"bold\" text-anchor=\"middle\"");
    Out << "</g>\n";
  }

  // Axes on top of the data.
  Out << "<g stroke=\"" << kInk << "\" stroke-width=\"1\" fill=\"none\">\n";
  Out.Line(kLeft, kTop, kLeft, kBottom);
  Out.Line(kLeft, kBottom, kRight, kBottom);
  Out.Line(kRight, kTop, kRight, kBottom, std::string(" stroke=\"") + kThroughputColour + "\"");
  for (double Tick : Latency.Ticks) Out.Line(kLeft - 5, Latency.Y(Tick), kLeft, Latency.Y(Tick));
  for (double Tick : Throughput.Ticks)
    Out.Line(kRight, Throughput.Y(Tick), kRight + 5, Throughput.Y(Tick),
             std::string(" stroke=\"") + kThroughputColour + "\"");
  // The tolerance keeps the tick at the right edge despite summing errors. An axis of 100 has
  // ticks every 10 up to its end; one of 113 steps by 20 and stops at 100.
  for (double Tick = 0; Tick <= XHigh * (1 + 1e-9); Tick += XStep)
    Out.Line(X(Tick), kBottom, X(Tick), kBottom + 5);
  Out << "</g>\n";

  Out << "<g fill=\"" << kInk << "\">\n";
  // Moving the baseline down by 4 centres the digits on their tick. Three decimals keep small
  // steps apart: with one, 0.25 could not be told from its rounded value.
  for (double Tick : Latency.Ticks)
    Out.Label(kLeft - 8, Latency.Y(Tick) + 4, Num(Tick, 3), " text-anchor=\"end\"");
  for (double Tick = 0; Tick <= XHigh * (1 + 1e-9); Tick += XStep)
    Out.Label(X(Tick), kBottom + 19, Num(Tick, 3), " text-anchor=\"middle\"");
  Out.Label(kCentreX, kBottom + 42, "GB written", " font-size=\"13\" text-anchor=\"middle\"");
  const double MiddleY = (kTop + kBottom) / 2;
  // Moved first and then turned, so the text rotates about its own anchor and needs no x or y.
  Out << "<text transform=\"translate(24 " << MiddleY
      << ") rotate(-90)\" font-size=\"13\" text-anchor=\"middle\">"
      << (Latency.Log ? "Write latency (ms, log scale)" : "Write latency (ms)") << "</text>\n";
  Out << "</g>\n";

  Out << "<g fill=\"" << kThroughputColour << "\">\n";
  for (double Tick : Throughput.Ticks) Out.Label(kRight + 8, Throughput.Y(Tick) + 4, Num(Tick, 3));
  Out << "<text transform=\"translate(" << kWidth - 22 << " " << MiddleY
      << ") rotate(90)\" font-size=\"13\" text-anchor=\"middle\">Throughput (MB/s)</text>\n</g>\n";

  // Written after the curves so that its halo covers them where they cross.
  Out.Label(kRight - 6, StallY - 6, "stall (1000 ms)",
            std::string(" font-size=\"11\" text-anchor=\"end\" fill=\"") + kSlowColour + "\"" + kHalo);

  if (Empty)
    Out.Label(
        kCentreX, MiddleY, "No chunks were written",
        std::string(" class=\"empty-note\" font-size=\"18\" text-anchor=\"middle\" fill=\"") + kMuted + "\"");

  // Latency, throughput and the threshold are listed even for an empty run; the other entries
  // appear only when such a mark was drawn.
  std::vector<TLegendEntry> Legend{{TSwatch::swLatency, "Write latency per chunk (ms, left)"}};
  if (SlowCount > 0) Legend.push_back({TSwatch::swSlow, "Chunk over 1000 ms"});
  Legend.push_back({TSwatch::swThroughput, "Running throughput (MB/s, right)"});
  Legend.push_back({TSwatch::swStall, "Stall threshold"});
  if (FlushCount > 0) Legend.push_back({TSwatch::swFlush, "Flush"});
  if (HasSpawn) Legend.push_back({TSwatch::swSpawn, "TRIM worker started (+number)"});
  if (HasDespawn)
    Legend.push_back({TSwatch::swDespawn, "TRIM worker stopped (" + std::string(kMinus) + "number)"});
  if (HasProbe) Legend.push_back({TSwatch::swProbe, "File-system probe stall (ms)"});
  DrawLegend(Out, Legend);

  if (!Empty) {
    std::string Summary = std::to_string(Chunks.size()) + (Chunks.size() == 1 ? " chunk" : " chunks") + kDot +
                          "median " + std::to_string(MedianMs) + " ms" + kDot + "max " +
                          std::to_string(MaxMs) + " ms" + kDot + std::to_string(SlowCount) + " over 1000 ms" +
                          kDot + std::to_string(FlushCount) + (FlushCount == 1 ? " flush" : " flushes") +
                          kDot + "final throughput " + std::to_string(Chunks.back().ThroughputMBps) + " MB/s";
    Out.Label(kCentreX, kHeight - 14, Summary,
              std::string(" font-size=\"11\" text-anchor=\"middle\" fill=\"") + kMuted + "\"");
  }

  Out << "</svg>\n";
  // Text() returns a reference, so without the move the whole page would be copied. Out is not
  // used again.
  return std::move(Out.Text());
}
