// The drive's write counters as a run reads them: at the start, after each
// pass at most once a second (a pass within the second goes into the next
// reading, whose line names the passes it covers), and at the end; the
// closing lines, the summary's figures and the metrics' gauges.
#include "report/drive_counters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/stopwatch.h"
#include "platform/health.h"
#include "report/metrics.h"
#include "support/run_capture.h"

namespace {

std::int64_t GNowMs = 0;
std::int64_t FakeCounter() {
  return GNowMs;
}
std::uint32_t GWaitedMs = 0;
void FakeWait(std::uint32_t AMs) {
  GWaitedMs += AMs;
  GNowMs += AMs;
}

// Host units of 512,000 bytes and media bytes, the extended log given.
plat::TWriteCounters Counters(std::uint64_t AUnits, std::uint64_t AMedia) {
  plat::TWriteCounters Counters;
  Counters.DataUnitsWritten = AUnits;
  Counters.HostWriteCommands = AUnits / 2;
  Counters.BusyMinutes = AUnits / 1000;
  Counters.Extended.Status = plat::TLogStatus::lsGiven;
  Counters.Media.MediaBytesWritten = AMedia;
  return Counters;
}

// Gives its readings in turn; an empty one is a refusal.
class TScriptedSource final : public plat::THealthSource {
 public:
  plat::THealthSample Read() override { return {}; }
  plat::TWriteCountersRead ReadWriteCounters() override {
    ++Reads;
    plat::TWriteCountersRead Result;
    if (Readings.empty()) {
      Result.Reason = "need root";
      return Result;
    }
    Result.Counters = Readings.front();
    Readings.pop_front();
    return Result;
  }
  std::deque<plat::TWriteCounters> Readings;
  int Reads = 0;
};

constexpr std::int64_t kUnit = 512000;

class DriveCountersTest : public testing::Test {
 protected:
  void SetUp() override {
    GNowMs = 0;
    GWaitedMs = 0;
    TStopwatch::SetCounter(&FakeCounter, 1000);  // the counter counts milliseconds
  }
  void TearDown() override { TStopwatch::SetCounter(nullptr, 0); }

  TDriveCountersSetup Setup(bool ARepeated) {
    TDriveCountersSetup Setup;
    Setup.Source = &FSource;
    Setup.Device = "nvme0";
    Setup.TrimBytes = &FTrim;
    Setup.Repeated = ARepeated;
    Setup.Wait = &FakeWait;
    return Setup;
  }
  void Pass(TDriveCounters& ACounters, std::int32_t APass, std::int64_t AAfterMs) {
    GNowMs += AAfterMs;
    ACounters.PassFinishes({APass, 0, 0});
  }

  TScriptedSource FSource;
  std::atomic<std::int64_t> FTrim{0};
  TConsoleCapture FCapture;
};

// Pass 2 and 3 end within a second of the reading before: pass 4's reading
// counts them, and names them. Pass 3 doubles the first pass's amplification.
TEST_F(DriveCountersTest, APassWithinASecondGoesIntoTheNextReading) {
  FSource.Readings = {Counters(1000, 0), Counters(3000, 1024000000), Counters(5000, 3072000000),
                      Counters(7000, 4096000000)};
  TDriveCounters Drive(Setup(true));
  Drive.Begin();
  Pass(Drive, 1, 1500);
  Pass(Drive, 2, 300);
  Pass(Drive, 3, 300);
  Pass(Drive, 4, 900);
  Pass(Drive, 5, 200);
  FTrim = 3 * kUnit;
  Drive.LoopFinishes({5 * 1000 * kUnit, 4, true});
  EXPECT_EQ(FSource.Reads, 4);
  EXPECT_EQ(GWaitedMs, 801u);
  const std::vector<std::string> Expected = {
      "Drive: pass 1: host 0.95 GB, media 0.95 GB, write amplification 1.00",
      "Drive: passes 2-4: host 0.95 GB, media 1.91 GB, write amplification 2.00",
      "[DRIVE] Write amplification rose from 1.00 to 2.00 in passes 2-4",
      "Drive: pass 5: host 0.95 GB, media 0.95 GB, write amplification 1.00",
      "Drive: the host wrote 2.86 GB in 3000 commands (Kelvarin 2.38 GB, its TRIM files 0.00 GB), busy 6 min",
      "Drive: write amplification 1.33 (media 3.81 GB)"};
  EXPECT_EQ(FCapture.Lines(), Expected);
  const TDriveSummary Summary = Drive.Summary();
  ASSERT_EQ(Summary.Passes.size(), 5u);
  EXPECT_EQ(Summary.Passes[1].Readings, 0);
  EXPECT_EQ(Summary.Passes[2].Readings, 0);
  EXPECT_EQ(Summary.Passes[3].Readings, 1);
  EXPECT_EQ(Summary.Passes[3].HostBytes, 2000 * kUnit);
  EXPECT_EQ(Summary.Passes[3].MediaBytes, 2048000000);
  ASSERT_TRUE(Summary.Writes.has_value());
  EXPECT_EQ(Summary.Writes->HostBytes, 6000 * kUnit);
  EXPECT_EQ(Summary.TrimFileBytes, 3 * kUnit);
  EXPECT_EQ(Summary.Device, "nvme0");
  EXPECT_EQ(Summary.Reason, "");
}

// The last pass ended within the second: the end's reading waits for it
// and counts the pass, after the pass lines that came before.
TEST_F(DriveCountersTest, TheEndsReadingCountsThePassesLeft) {
  FSource.Readings = {Counters(1000, 0), Counters(3000, 1024000000), Counters(5000, 2048000000)};
  TDriveCounters Drive(Setup(true));
  Drive.Begin();
  Pass(Drive, 1, 1000);
  Pass(Drive, 2, 10);
  Drive.LoopFinishes({2 * 1000 * kUnit, 2, true});
  EXPECT_EQ(GWaitedMs, 991u);
  const std::vector<std::string> Lines = FCapture.Lines();
  ASSERT_EQ(Lines.size(), 4u);
  EXPECT_EQ(Lines[1], "Drive: pass 2: host 0.95 GB, media 0.95 GB, write amplification 1.00");
  EXPECT_EQ(Drive.Summary().Passes.size(), 2u);
}

// A plain run: the start and the end, and nothing between; with -flushmode
// never the host's line says that only what reached the drive is counted.
TEST_F(DriveCountersTest, APlainRunReadsAtItsStartAndItsEnd) {
  FSource.Readings = {Counters(1000, 0), Counters(3000, 2048000000)};
  TDriveCountersSetup Plain = Setup(false);
  Plain.NoFlush = true;
  TDriveCounters Drive(Plain);
  Drive.Begin();
  Pass(Drive, 1, 5000);
  Drive.LoopFinishes({2000 * kUnit, 5, true});
  EXPECT_EQ(FSource.Reads, 2);
  const std::vector<std::string> Expected = {
      "Drive: the host wrote 0.95 GB in 1000 commands (Kelvarin 0.95 GB, its TRIM files 0.00 GB), busy 2 min",
      "Drive: -flushmode never: only what reached the drive is counted",
      "Drive: write amplification 2.00 (media 1.91 GB)"};
  EXPECT_EQ(FCapture.Lines(), Expected);
}

// Without root the counters are never read: one line says so, and no pass
// has figures.
TEST_F(DriveCountersTest, WithoutTheCountersOneLineSaysWhy) {
  TDriveCounters Drive(Setup(true));
  Drive.Begin();
  Pass(Drive, 1, 2000);
  Drive.LoopFinishes({0, 2, true});
  EXPECT_EQ(FCapture.Lines(), std::vector<std::string>{"Drive: host and media writes need root"});
  const TDriveSummary Summary = Drive.Summary();
  EXPECT_TRUE(Summary.Passes.empty());
  EXPECT_EQ(Summary.Reason, "need root");
}

// The metrics show the run's deltas, from the start to the latest reading.
TEST_F(DriveCountersTest, TheMetricsShowTheRunsDeltas) {
  TMetricsState State;
  State.DriveWrites = {2000 * kUnit, 2048000000, 2.0};
  const std::string Text = RenderMetrics({"safe", "/t", "h", "0.03"}, State);
  EXPECT_NE(Text.find("# HELP kelvarin_drive_host_written_bytes "), std::string::npos) << Text;
  EXPECT_NE(Text.find("# TYPE kelvarin_drive_host_written_bytes gauge\n"
                      "kelvarin_drive_host_written_bytes{test_path=\"/t\"} 1024000000\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("kelvarin_drive_media_written_bytes{test_path=\"/t\"} 2048000000\n"),
            std::string::npos);
  EXPECT_NE(Text.find("kelvarin_drive_write_amplification{test_path=\"/t\"} 2.00\n"), std::string::npos);
  State.DriveWrites = {};
  EXPECT_EQ(RenderMetrics({"safe", "/t", "h", "0.03"}, State).find("kelvarin_drive_host"), std::string::npos);
}

}  // namespace
