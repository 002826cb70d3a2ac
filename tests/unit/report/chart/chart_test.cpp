#include "report/chart/chart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Just enough of an XML reader to hold the chart to the rules: one root,
// balanced tags, quoted and unique attributes, no raw '<' or stray '&',
// valid UTF-8. Gathers the decoded text nodes and counts elements by class.
class TXmlReader {
 public:
  explicit TXmlReader(const std::string& AText) : FText(AText) {}

  // Empty when the SVG is well-formed XML, else what is wrong and where.
  std::string Check() {
    try {
      CheckUtf8();
      if (FText.compare(0, 5, "<?xml") == 0) {
        const std::size_t End = FText.find("?>");
        if (End == std::string::npos) Fail("unterminated declaration");
        FPos = End + 2;
      }
      SkipMisc();
      if (!At("<")) Fail("no root element");
      Element();
      SkipMisc();
      if (FPos != FText.size()) Fail("content after the root element");
    } catch (const std::string& AError) {
      return AError;
    }
    return "";
  }

  std::map<std::string, int> Classes;
  std::vector<std::string> Texts;

  bool HasText(const std::string& AText) const {
    return std::find(Texts.begin(), Texts.end(), AText) != Texts.end();
  }
  bool HasTextContaining(const std::string& APart) const {
    return std::any_of(Texts.begin(), Texts.end(),
                       [&](const std::string& AText) { return AText.find(APart) != std::string::npos; });
  }

 private:
  [[noreturn]] void Fail(const std::string& AWhat) const {
    throw AWhat + " at offset " + std::to_string(FPos) + ": \"" + FText.substr(FPos, 40) + "\"";
  }
  bool At(const char* APrefix) const {
    return FText.compare(FPos, std::char_traits<char>::length(APrefix), APrefix) == 0;
  }
  static bool IsSpace(char C) { return C == ' ' || C == '\n' || C == '\r' || C == '\t'; }
  static bool IsNameChar(char C) {
    return std::isalnum(static_cast<unsigned char>(C)) || C == '-' || C == '_' || C == ':' || C == '.';
  }

  void CheckUtf8() {
    for (std::size_t I = 0; I < FText.size();) {
      const unsigned char C = static_cast<unsigned char>(FText[I]);
      std::size_t Length = C < 0x80           ? 1
                           : (C >> 5) == 0x6  ? 2
                           : (C >> 4) == 0xE  ? 3
                           : (C >> 3) == 0x1E ? 4
                                              : 0;
      if (Length == 0 || I + Length > FText.size()) throw std::string("invalid UTF-8");
      for (std::size_t K = 1; K < Length; ++K)
        if ((static_cast<unsigned char>(FText[I + K]) & 0xC0) != 0x80) throw std::string("invalid UTF-8");
      if (Length == 1 && C < 0x20 && !IsSpace(static_cast<char>(C))) throw std::string("control character");
      I += Length;
    }
  }

  void SkipMisc() {
    for (;;) {
      while (FPos < FText.size() && IsSpace(FText[FPos])) ++FPos;
      if (!At("<!--")) return;
      const std::size_t End = FText.find("-->", FPos);
      if (End == std::string::npos) Fail("unterminated comment");
      FPos = End + 3;
    }
  }

  std::string Name() {
    const std::size_t Start = FPos;
    while (FPos < FText.size() && IsNameChar(FText[FPos])) ++FPos;
    if (FPos == Start) Fail("expected a name");
    return FText.substr(Start, FPos - Start);
  }

  // Decodes character data up to AStop, rejecting '<' and unknown entities.
  std::string CharData(char AStop) {
    std::string Out;
    while (FPos < FText.size() && FText[FPos] != AStop) {
      const char C = FText[FPos];
      if (C == '<') Fail("raw '<'");
      if (C != '&') {
        Out += C;
        ++FPos;
        continue;
      }
      const std::size_t End = FText.find(';', FPos);
      if (End == std::string::npos || End - FPos > 10) Fail("stray '&'");
      const std::string Entity = FText.substr(FPos + 1, End - FPos - 1);
      static const std::map<std::string, char> kNamed{
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      if (auto Found = kNamed.find(Entity); Found != kNamed.end())
        Out += Found->second;
      else if (Entity.size() > 1 && Entity[0] == '#')
        Out += '?';  // numeric references are allowed; the chart does not need their value
      else
        Fail("unknown entity");
      FPos = End + 1;
    }
    return Out;
  }

  void Element() {
    ++FPos;  // '<'
    const std::string Tag = Name();
    std::set<std::string> Seen;
    for (;;) {
      const std::size_t Before = FPos;
      while (FPos < FText.size() && IsSpace(FText[FPos])) ++FPos;
      if (At("/>")) {
        FPos += 2;
        return;
      }
      if (At(">")) {
        ++FPos;
        break;
      }
      if (FPos == Before) Fail("expected a space before an attribute");
      const std::string Attribute = Name();
      if (!Seen.insert(Attribute).second) Fail("repeated attribute");
      if (!At("=\"") && !At("='")) Fail("unquoted attribute");
      const char Quote = FText[FPos + 1];
      FPos += 2;
      const std::string Value = CharData(Quote);
      if (FPos == FText.size()) Fail("unterminated attribute");
      ++FPos;
      if (Attribute == "class") ++Classes[Value];
    }
    for (;;) {
      std::string Text = CharData('<');
      const std::size_t First = Text.find_first_not_of(" \n\r\t");
      if (First != std::string::npos)
        Texts.push_back(Text.substr(First, Text.find_last_not_of(" \n\r\t") + 1 - First));
      if (FPos == FText.size()) Fail("unclosed <" + Tag + ">");
      if (At("<!--")) {
        SkipMisc();
      } else if (At("</")) {
        FPos += 2;
        if (Name() != Tag) Fail("mismatched closing tag for <" + Tag + ">");
        if (!At(">")) Fail("bad closing tag");
        ++FPos;
        return;
      } else {
        Element();
      }
    }
  }

  const std::string FText;
  std::size_t FPos = 0;
};

// A realistic run: fast chunks, a few stalls, a flush on every 8th chunk
// from the 9th, one worker started and stopped, two probe stalls.
TChartData SampleRun(int AChunks) {
  TChartData Data{
      "Torture: Max pressure. 8x TRIM @ 32MB/1ms. Prealloc.", "/mnt/nvme", 10LL << 30, false, "", {}, {}};
  for (int I = 0; I < AChunks; ++I) {
    const std::int32_t Latency = I % 17 == 5 ? 1400 + I : 40 + (I * 37) % 110;
    Data.Chunks.push_back({(I + 1) / 8.0, Latency, 1500 - I, I >= 8 && (I - 8) % 8 == 0});
    Data.Chunks.back().Bytes = 1LL << 27;
  }
  Data.Events = {{TChartEventKind::ceSpawn, 2.5, 200},
                 {TChartEventKind::ceProbeStall, 2.75, 1840},
                 {TChartEventKind::ceProbeStall, 4.0, 1200},
                 {TChartEventKind::ceDespawn, 6.0, 0}};
  return Data;
}

TEST(ChartTest, MarksEveryChunkFlushAndEvent) {
  const TChartData Data = SampleRun(80);
  const std::string Svg = RenderChartSvg(Data);
  TXmlReader Reader(Svg);
  ASSERT_EQ(Reader.Check(), "");
  EXPECT_EQ(Reader.Classes["chunk"], 80);
  EXPECT_EQ(Reader.Classes["flush"], 9);
  EXPECT_EQ(Reader.Classes["spawn"], 1);
  EXPECT_EQ(Reader.Classes["despawn"], 1);
  EXPECT_EQ(Reader.Classes["probe-stall"], 2);
  EXPECT_TRUE(Reader.HasText("+200"));
  EXPECT_TRUE(Reader.HasTextContaining("\xE2\x88\x92"));  // the despawn's minus sign
  EXPECT_TRUE(Reader.HasText("1840 ms"));
  EXPECT_TRUE(Reader.HasText("stall (1000 ms)"));
  EXPECT_TRUE(Reader.HasText("GB written"));
  EXPECT_TRUE(Reader.HasText("Write latency (ms)"));  // stalls under 20x the median keep it linear
  EXPECT_TRUE(Reader.HasText("Throughput (MB/s)"));
  EXPECT_TRUE(Reader.HasTextContaining(Data.Mode));
  EXPECT_TRUE(Reader.HasTextContaining("/mnt/nvme"));
  EXPECT_EQ(Svg.find("http", Svg.find("xmlns=\"http://www.w3.org/2000/svg\"") + 10), std::string::npos)
      << "an external reference";
}

TEST(ChartTest, TheDrivesTemperatureIsASeriesOfItsOwnAndItsChangesAreMarks) {
  TChartData Data = SampleRun(80);
  const std::string Without = RenderChartSvg(Data);
  for (int I = 0; I <= 10; ++I) Data.Temperatures.push_back({I * (1LL << 30), 48 + 3 * I});
  Data.HealthEvents = {{5LL << 30, "63C"}, {7LL << 30, "warning 0x02 <&>"}};
  const std::string Svg = RenderChartSvg(Data);
  TXmlReader Reader(Svg);
  ASSERT_EQ(Reader.Check(), "");
  EXPECT_EQ(Reader.Classes["temperature"], 1);
  EXPECT_EQ(Reader.Classes["health"], 2);
  // Its own scale, whole tens around 48 to 78.
  EXPECT_TRUE(
      Reader.HasText("40\xC2\xB0"
                     "C"));
  EXPECT_TRUE(
      Reader.HasText("90\xC2\xB0"
                     "C"));
  EXPECT_TRUE(Reader.HasTextContaining("Drive: warning 0x02 <&> at 7 GB"));
  EXPECT_TRUE(
      Reader.HasText("Drive temperature (\xC2\xB0"
                     "C)"));
  EXPECT_TRUE(Reader.HasText("Drive health event"));
  // Without -health the chart is what it was.
  TXmlReader Plain(Without);
  EXPECT_EQ(Plain.Classes["temperature"], 0);
  EXPECT_FALSE(Plain.HasTextContaining("Drive"));
}

TEST(ChartTest, ARepeatedRunMarksItsPassesCliffsAndSteadyState) {
  TChartData Data = SampleRun(80);
  const std::string Without = RenderChartSvg(Data);
  Data.Marks.PassStarts = {{5, 2}, {10, 3}};
  Data.Marks.Passes = 3;
  Data.Marks.Cliffs = {{false, 2.5, 3120, 880}, {true, 5, 880, 3050}, {false, 6.25, 3050, 870}};
  Data.Marks.SteadyGB = 9;
  Data.Marks.SteadyRound = 7;
  TXmlReader Reader(RenderChartSvg(Data));
  ASSERT_EQ(Reader.Check(), "");
  EXPECT_EQ(Reader.Classes["pass"], 2);
  EXPECT_EQ(Reader.Classes["cliff"], 2);
  EXPECT_EQ(Reader.Classes["recovery"], 1);
  EXPECT_EQ(Reader.Classes["steady"], 1);
  EXPECT_TRUE(Reader.HasText("pass 3"));
  EXPECT_TRUE(Reader.HasTextContaining(" in 3 passes of ")) << "the heading counts the passes";
  EXPECT_TRUE(Reader.HasTextContaining("Write rate fell from 3120 MB/s to 880 MB/s at 2.5 GB"));
  EXPECT_TRUE(Reader.HasTextContaining("Steady state at round 7 at 9 GB"));
  for (const char* Entry : {"Pass began", "Write cliff", "Write rate recovered", "Steady state reached"})
    EXPECT_TRUE(Reader.HasText(Entry)) << Entry;
  // A plain run has none of them.
  TXmlReader Plain(Without);
  EXPECT_EQ(Plain.Classes["pass"] + Plain.Classes["cliff"] + Plain.Classes["steady"], 0);
  EXPECT_FALSE(Plain.HasText("Pass began"));
  EXPECT_FALSE(Plain.HasTextContaining(" passes of "));
}

// The numbers in the points attribute of the first element of class AClass.
std::vector<double> Points(const std::string& ASvg, const std::string& AClass) {
  std::vector<double> Numbers;
  const std::size_t Element = ASvg.find("class=\"" + AClass + "\"");
  if (Element == std::string::npos) return Numbers;
  const std::size_t From = ASvg.find("points=\"", Element) + 8;
  std::string Text = ASvg.substr(From, ASvg.find('"', From) - From);
  std::replace(Text.begin(), Text.end(), ',', ' ');
  std::istringstream In(Text);
  for (double Value; In >> Value;) Numbers.push_back(Value);
  return Numbers;
}

// A fast drive: 20 to 28 ms chunks, then a write cliff to 200 ms ones.
TChartData FastDriveRun() {
  TChartData Data{"Standard", "/mnt/fast", 10LL << 30, false, "", {}, {}};
  for (int I = 0; I < 80; ++I) {
    const std::int32_t Latency = I < 40 ? 20 + (I * 7) % 9 : 190 + I % 11;
    // The running average only bends at the cliff.
    const std::int32_t Running = I < 40 ? 3000 : 3000 * 40 / (40 + (I - 39) * 10);
    Data.Chunks.push_back({(I + 1) / 8.0, Latency, Running, false});
    Data.Chunks.back().Bytes = 1LL << 27;
  }
  return Data;
}

TEST(ChartTest, AFastDrivesLatencyFillsThePlotAndItsCliffIsAStepInTheChunksOwnRate) {
  const std::string Svg = RenderChartSvg(FastDriveRun());
  TXmlReader Reader(Svg);
  ASSERT_EQ(Reader.Check(), "");
  // The axis ends at 250 ms: the stall line is off it, and named.
  EXPECT_EQ(Reader.Classes["stall-line"], 0);
  EXPECT_FALSE(Reader.HasText("stall (1000 ms)"));
  EXPECT_FALSE(Reader.HasText("Stall threshold"));
  EXPECT_TRUE(Reader.HasText("Stall line 1000 ms: above the scale"));
  EXPECT_TRUE(Reader.HasText("250"));
  EXPECT_TRUE(Reader.HasText("Write latency (ms)"));
  // The fastest chunk stands off the floor (y 468) by a twentieth of the plot at
  // least (on an axis to 1200 ms it would by a sixtieth).
  const std::vector<double> Latency = Points(Svg, "latency");
  ASSERT_EQ(Latency.size(), 160u);
  for (std::size_t I = 1; I < Latency.size(); I += 2) EXPECT_LT(Latency[I], 468 - 18.4) << I / 2;

  EXPECT_EQ(Reader.Classes["chunk-rate"], 1);
  EXPECT_TRUE(Reader.HasText("Each chunk's own rate (MB/s, right)"));
  const std::vector<double> Rate = Points(Svg, "chunk-rate");
  ASSERT_EQ(Rate.size(), 160u);
  // 128 MiB in 20 to 28 ms, then in about 200: a step of over a third of
  // the plot's height from one chunk to the next, where the average moves little.
  const double Before = Rate[2 * 39 + 1], After = Rate[2 * 40 + 1];
  EXPECT_GT(After - Before, 368 / 3.0);
  const std::vector<double> Running = Points(Svg, "throughput");
  ASSERT_EQ(Running.size(), 160u);
  EXPECT_LT(Running[2 * 40 + 1] - Running[2 * 39 + 1], 368 / 10.0);

  // A stall brings the line back onto the axis.
  TChartData Stalled = FastDriveRun();
  Stalled.Chunks[60].LatencyMs = 1200;
  TXmlReader WithStall(RenderChartSvg(Stalled));
  ASSERT_EQ(WithStall.Check(), "");
  EXPECT_EQ(WithStall.Classes["stall-line"], 1);
  EXPECT_TRUE(WithStall.HasText("stall (1000 ms)"));
  EXPECT_TRUE(WithStall.HasText("Stall threshold"));
  EXPECT_FALSE(WithStall.HasTextContaining("above the scale"));
  // Without the chunks' bytes there is no rate of their own to draw.
  TChartData Unknown = FastDriveRun();
  for (TChunkRecord& Chunk : Unknown.Chunks) Chunk.Bytes = 0;
  TXmlReader WithoutRate(RenderChartSvg(Unknown));
  ASSERT_EQ(WithoutRate.Check(), "");
  EXPECT_EQ(WithoutRate.Classes["chunk-rate"], 0);
  EXPECT_FALSE(WithoutRate.HasTextContaining("own rate"));
}

// Idle pauses and deletions take no GB: a mark each where it was, its kind
// and length in its tooltip; merged ones say how many.
TEST(ChartTest, IdlePausesAndDeletionsAreMarkedWhereTheyHappenedWithTheirLength) {
  TChartData Data = SampleRun(80);
  const std::string Without = RenderChartSvg(Data);
  Data.Marks.PassStarts = {{5, 2}, {10, 3}};
  Data.Marks.Passes = 12;
  Data.Marks.Pauses = {{false, 5, 25, 1, 2, 2},
                       {true, 5, 0.12, 1, 2, 2},
                       {false, 10, 250, 10, 3, 12},
                       {true, 10, 1.5, 10, 3, 12}};
  TXmlReader Reader(RenderChartSvg(Data));
  ASSERT_EQ(Reader.Check(), "");
  EXPECT_EQ(Reader.Classes["idle"], 2);
  EXPECT_EQ(Reader.Classes["deletion"], 2);
  for (const char* Title :
       {"Idle 25 s before pass 2, at 5 GB", "Deleting the file took 120 ms before pass 2, at 5 GB",
        "Idle 250 s in all, 10 pauses before passes 3 to 12, at 10 GB",
        "Deleting the file took 1500 ms in all, 10 deletions before passes 3 to 12, at 10 GB",
        "Idle pause before a pass", "File deleted before a pass"})
    EXPECT_TRUE(Reader.HasText(Title)) << Title;
  TXmlReader Plain(Without);
  ASSERT_EQ(Plain.Check(), "");
  EXPECT_EQ(Plain.Classes["idle"] + Plain.Classes["deletion"], 0);
  EXPECT_FALSE(Plain.HasText("Idle pause before a pass"));
}

TEST(ChartTest, EscapesUserTextAndKeepsTheDocumentWellFormed) {
  TChartData Data = SampleRun(12);
  Data.TestPath = "C:\\a<&\"'>b\x01\xFF";
  Data.Failure = "Cannot write file \"C:\\a<&>b\\bigfile.bin\". </svg>";
  Data.Interrupted = true;
  const std::string Svg = RenderChartSvg(Data);
  TXmlReader Reader(Svg);
  ASSERT_EQ(Reader.Check(), "");
  EXPECT_NE(Svg.find("C:\\a&lt;&amp;&quot;&apos;&gt;b"), std::string::npos);
  EXPECT_EQ(Svg.find("a<&"), std::string::npos);
  EXPECT_EQ(Svg.find("</svg>"), Svg.size() - 7);
  EXPECT_TRUE(Reader.HasTextContaining("C:\\a<&\"'>b"));
  EXPECT_TRUE(Reader.HasTextContaining(Data.Failure));
  EXPECT_TRUE(Reader.HasTextContaining("Interrupted"));
  EXPECT_EQ(Reader.Classes["chunk"], 12);
}

TEST(ChartTest, AnEmptyRunStillHasAxesTitleAndNote) {
  TChartData Data{"Standard", "D:\\", 50LL << 30, false, "", {}, {}};
  TXmlReader Reader(RenderChartSvg(Data));
  ASSERT_EQ(Reader.Check(), "");
  EXPECT_EQ(Reader.Classes["chunk"], 0);
  EXPECT_EQ(Reader.Classes["flush"], 0);
  EXPECT_TRUE(Reader.HasText("No chunks were written"));
  EXPECT_TRUE(Reader.HasText("GB written"));
  EXPECT_TRUE(Reader.HasText("50"));  // the x axis reaches the target
  EXPECT_TRUE(Reader.HasTextContaining("Standard"));
  EXPECT_TRUE(Reader.HasTextContaining("D:\\"));
}

TEST(ChartTest, ATebibyteRunStaysCompactAndRareOutliersGoLogarithmic) {
  TChartData Data = SampleRun(8000);
  Data.TotalSize = 1LL << 40;
  for (std::size_t I = 0; I < Data.Chunks.size(); I += 2000) Data.Chunks[I].LatencyMs = 9000;
  const std::string Svg = RenderChartSvg(Data);
  TXmlReader Reader(Svg);
  ASSERT_EQ(Reader.Check(), "");
  EXPECT_EQ(Reader.Classes["chunk"], 8000);
  EXPECT_EQ(Reader.Classes["flush"], 999);
  EXPECT_LT(Svg.size(), 1200000u);
  EXPECT_TRUE(Reader.HasText("Write latency (ms, log scale)"));
  EXPECT_TRUE(Reader.HasText("stall (1000 ms)"));
}

TEST(ChartTest, ALongRunDrawsMarksOfSeveralChunksInTheSizeOfAPlainRun) {
  // As many single chunks as the chart has marks, each flushed as each long mark is.
  TChartData Full = SampleRun(static_cast<int>(kChartMarks));
  for (TChunkRecord& Chunk : Full.Chunks) Chunk.Flushed = true;
  const std::string Plain = RenderChartSvg(Full);
  // 200,000 chunks, about 24 TiB, through the series a run keeps.
  TChunkSeries Series;
  TChartData Data = SampleRun(0);
  for (int I = 0; I < 200000; ++I) {
    const std::int32_t Latency = I % 17 == 5 ? 1400 + I % 900 : 40 + (I * 37) % 110;
    Series.Add({(I + 1) / 8.0, Latency, 1500 - I % 700, I % 8 == 0});
    Data.Latencies.Add(Latency);
  }
  Data.Chunks = Series.Marks();
  Data.TotalSize = 25000LL << 30;
  const std::string Svg = RenderChartSvg(Data);
  TXmlReader Reader(Svg);
  ASSERT_EQ(Reader.Check(), "");
  EXPECT_EQ(Reader.Classes["chunk"] + Reader.Classes["chunks"], static_cast<int>(Data.Chunks.size()));
  EXPECT_GT(Reader.Classes["chunks"], 4096);
  EXPECT_EQ(Reader.Classes["latency-range"], 1);
  EXPECT_LT(Svg.size(), Plain.size());
  EXPECT_LT(Svg.size(), 2000000u);
  EXPECT_TRUE(Reader.HasText("Mean write latency of 32 chunks (ms, left)"));
  EXPECT_TRUE(Reader.HasText("Their fastest to slowest chunk"));
  EXPECT_TRUE(Reader.HasTextContaining("200000 chunks \xC2\xB7 median " +
                                       std::to_string(Data.Latencies.Nth(100000)) +
                                       " ms \xC2\xB7 max 2299 ms"));
}

TEST(ChartTest, GigabytesRoundAsTheConsoleDoes) {
  // 1.125 GB: halfway, away from zero like "Written: 1.13/..." and the status line.
  TChartData Data = SampleRun(9);
  Data.TotalSize = 9LL << 27;
  TXmlReader Reader(RenderChartSvg(Data));
  ASSERT_EQ(Reader.Check(), "");
  EXPECT_TRUE(Reader.HasTextContaining("written 1.13 GB of 1.13 GB"));
  EXPECT_TRUE(Reader.HasText("File-system probe stalled 1840 ms at 2.75 GB"));
}

}  // namespace
