#include "report/metrics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>
#include <vector>

#include "base/errors.h"
#include "base/file_create.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "workers/health_record.h"

namespace {

TEST(MetricsTest, LabelValuesEscapeBackslashQuoteAndLineFeedAndKeepOnlyUtf8) {
  EXPECT_EQ(EscapeLabelValue("/mnt/nvme/run"), "/mnt/nvme/run");
  EXPECT_EQ(EscapeLabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(EscapeLabelValue("D:\\Test\\"), "D:\\\\Test\\\\");
  // Tabs and carriage returns are allowed as they are; UTF-8 stays whole.
  EXPECT_EQ(EscapeLabelValue("t\tr\r \xC3\xA4\xE2\x80\x93\xF0\x9F\x92\xBE"),
            "t\tr\r \xC3\xA4\xE2\x80\x93\xF0\x9F\x92\xBE");
  // A byte that starts no sequence, a sequence cut short, an overlong form, a surrogate.
  EXPECT_EQ(EscapeLabelValue("a\xFF"
                             "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(EscapeLabelValue("\xE2\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(EscapeLabelValue("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(EscapeLabelValue("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(MetricsTest, RunFinishedTellsTheFiveStatesApart) {
  EXPECT_EQ(RunFinishedValue(TRunOutcome::roRunning), 0);
  EXPECT_EQ(RunFinishedValue(TRunOutcome::roFinished), 1);
  EXPECT_EQ(RunFinishedValue(TRunOutcome::roInterrupted), 2);
  EXPECT_EQ(RunFinishedValue(TRunOutcome::roFailed), 3);
  EXPECT_EQ(RunFinishedValue(TRunOutcome::roDataLost), 4);
  EXPECT_EQ(RunFinishedValue(TRunOutcome::roQosMissed), 5);
}

TEST(MetricsTest, TheFileHasHelpAndTypeBeforeEachFamilyAndBaseUnits) {
  TMetricsState State;
  State.Outcome = TRunOutcome::roInterrupted;
  State.StartTime = 1797893227.881;
  State.UpdateTime = 1797893290.5;
  State.BytesWritten = 3LL << 30;
  State.TargetBytes = 50LL << 30;
  State.LastLatencyMs = 1250;
  State.ThroughputBytesPerSecond = 1234567.5;
  State.Tally = {24, 2, 3, 1, 5, 4, 2500};
  State.TrimWorkers = 9;
  State.AdaptiveWorkers = 1;
  State.FailedUpdates = 7;
  EXPECT_EQ(
      RenderMetrics({"torture", "/mnt/nvme/a\"b", "lab-07", "0.03"}, State),
      "# HELP kelvarin_run_info The run's mode, test folder, host and Kelvarin's version; always 1.\n"
      "# TYPE kelvarin_run_info gauge\n"
      "kelvarin_run_info{mode=\"torture\",test_path=\"/mnt/nvme/a\\\"b\",host=\"lab-07\",version=\"0.03\"} "
      "1\n"
      "# HELP kelvarin_run_finished How the run stands: 0 running, 1 finished, 2 interrupted, 3 failed, 4 "
      "data lost, 5 a -qos target missed.\n"
      "# TYPE kelvarin_run_finished gauge\n"
      "kelvarin_run_finished{test_path=\"/mnt/nvme/a\\\"b\"} 2\n"
      "# HELP kelvarin_start_time_seconds When the run started, in seconds since the Unix epoch.\n"
      "# TYPE kelvarin_start_time_seconds gauge\n"
      "kelvarin_start_time_seconds{test_path=\"/mnt/nvme/a\\\"b\"} 1797893227.881\n"
      "# HELP kelvarin_last_update_time_seconds When this file was written, in seconds since the Unix "
      "epoch.\n"
      "# TYPE kelvarin_last_update_time_seconds gauge\n"
      "kelvarin_last_update_time_seconds{test_path=\"/mnt/nvme/a\\\"b\"} 1797893290.500\n"
      "# HELP kelvarin_written_bytes_total Bytes written to the big file.\n"
      "# TYPE kelvarin_written_bytes_total counter\n"
      "kelvarin_written_bytes_total{test_path=\"/mnt/nvme/a\\\"b\"} 3221225472\n"
      "# HELP kelvarin_target_bytes Bytes the run writes to the big file in all (-totalsize).\n"
      "# TYPE kelvarin_target_bytes gauge\n"
      "kelvarin_target_bytes{test_path=\"/mnt/nvme/a\\\"b\"} 53687091200\n"
      "# HELP kelvarin_chunks_total Chunks written to the big file.\n"
      "# TYPE kelvarin_chunks_total counter\n"
      "kelvarin_chunks_total{test_path=\"/mnt/nvme/a\\\"b\"} 24\n"
      "# HELP kelvarin_last_chunk_latency_seconds How long the last chunk's write call took (0 before the "
      "first chunk).\n"
      "# TYPE kelvarin_last_chunk_latency_seconds gauge\n"
      "kelvarin_last_chunk_latency_seconds{test_path=\"/mnt/nvme/a\\\"b\"} 1.250\n"
      "# HELP kelvarin_slowest_chunk_latency_seconds How long the slowest chunk's write call so far took (0 "
      "before the first chunk).\n"
      "# TYPE kelvarin_slowest_chunk_latency_seconds gauge\n"
      "kelvarin_slowest_chunk_latency_seconds{test_path=\"/mnt/nvme/a\\\"b\"} 2.500\n"
      "# HELP kelvarin_throughput_bytes_per_second Bytes written per second since the write loop began.\n"
      "# TYPE kelvarin_throughput_bytes_per_second gauge\n"
      "kelvarin_throughput_bytes_per_second{test_path=\"/mnt/nvme/a\\\"b\"} 1234568\n"
      "# HELP kelvarin_write_stalls_total Chunks whose write call took more than 1 second.\n"
      "# TYPE kelvarin_write_stalls_total counter\n"
      "kelvarin_write_stalls_total{test_path=\"/mnt/nvme/a\\\"b\"} 2\n"
      "# HELP kelvarin_probe_stalls_total Stall monitor probes that took more than 0.5 seconds.\n"
      "# TYPE kelvarin_probe_stalls_total counter\n"
      "kelvarin_probe_stalls_total{test_path=\"/mnt/nvme/a\\\"b\"} 1\n"
      "# HELP kelvarin_flushes_total Flushes of the big file.\n"
      "# TYPE kelvarin_flushes_total counter\n"
      "kelvarin_flushes_total{test_path=\"/mnt/nvme/a\\\"b\"} 3\n"
      "# HELP kelvarin_trim_workers TRIM workers running, the adaptive ones included.\n"
      "# TYPE kelvarin_trim_workers gauge\n"
      "kelvarin_trim_workers{test_path=\"/mnt/nvme/a\\\"b\"} 9\n"
      "# HELP kelvarin_adaptive_trim_workers Adaptive TRIM workers running.\n"
      "# TYPE kelvarin_adaptive_trim_workers gauge\n"
      "kelvarin_adaptive_trim_workers{test_path=\"/mnt/nvme/a\\\"b\"} 1\n"
      "# HELP kelvarin_adaptive_spawns_total Adaptive TRIM workers started.\n"
      "# TYPE kelvarin_adaptive_spawns_total counter\n"
      "kelvarin_adaptive_spawns_total{test_path=\"/mnt/nvme/a\\\"b\"} 5\n"
      "# HELP kelvarin_adaptive_removals_total Adaptive TRIM workers removed after a stable span.\n"
      "# TYPE kelvarin_adaptive_removals_total counter\n"
      "kelvarin_adaptive_removals_total{test_path=\"/mnt/nvme/a\\\"b\"} 4\n"
      "# HELP kelvarin_metrics_update_failures_total Replacements of this file that failed (each is tried "
      "again with the next update).\n"
      "# TYPE kelvarin_metrics_update_failures_total counter\n"
      "kelvarin_metrics_update_failures_total{test_path=\"/mnt/nvme/a\\\"b\"} 7\n");
}

// What follows the families that every file has.
std::string OptionalFamilies(const TMetricsState& AState) {
  const std::string Text = RenderMetrics({"safe", "run", "lab-07"}, AState);
  const std::string Last = "kelvarin_metrics_update_failures_total{test_path=\"run\"} 0\n";
  return Text.substr(Text.find(Last) + Last.size());
}

TEST(MetricsTest, TheReadBackAndTheDriveAddTheGaugesTheyKnow) {
  TMetricsState State;
  EXPECT_EQ(OptionalFamilies(State), "");
  State.BadBlocks = 16;
  State.Drive = {41, 3, 0x02, 1};
  EXPECT_EQ(
      OptionalFamilies(State),
      "# HELP kelvarin_verify_bad_blocks Blocks that -verify's read-back found not as written (0 until "
      "it has read).\n"
      "# TYPE kelvarin_verify_bad_blocks gauge\n"
      "kelvarin_verify_bad_blocks{test_path=\"run\"} 16\n"
      "# HELP kelvarin_drive_temperature_celsius The drive's composite temperature at its latest "
      "reading.\n"
      "# TYPE kelvarin_drive_temperature_celsius gauge\n"
      "kelvarin_drive_temperature_celsius{test_path=\"run\"} 41\n"
      "# HELP kelvarin_drive_media_errors Media and data integrity errors in the drive's own count, over "
      "its life.\n"
      "# TYPE kelvarin_drive_media_errors gauge\n"
      "kelvarin_drive_media_errors{test_path=\"run\"} 3\n"
      "# HELP kelvarin_drive_critical_warning The drive's critical warning byte: a bit for each warning, "
      "0 for none.\n"
      "# TYPE kelvarin_drive_critical_warning gauge\n"
      "kelvarin_drive_critical_warning{test_path=\"run\"} 2\n"
      "# HELP kelvarin_drive_thermal_throttling The drive's thermal throttling at its latest reading: 0 "
      "none, 1 light, 2 heavy.\n"
      "# TYPE kelvarin_drive_thermal_throttling gauge\n"
      "kelvarin_drive_thermal_throttling{test_path=\"run\"} 1\n");
  // A drive that gives its temperature alone (Linux without root), and no -verify.
  State.BadBlocks.reset();
  State.Drive = {};
  State.Drive.TempC = -5;
  EXPECT_EQ(OptionalFamilies(State),
            "# HELP kelvarin_drive_temperature_celsius The drive's composite temperature at its latest "
            "reading.\n"
            "# TYPE kelvarin_drive_temperature_celsius gauge\n"
            "kelvarin_drive_temperature_celsius{test_path=\"run\"} -5\n");
}

TEST(MetricsTest, ARepeatedRunAddsItsPassItsTargetItsPhaseItsCliffsAndItsRounds) {
  TMetricsState State;
  State.Passes = TPassGauges{2, 5, TRunPhase::rpIdle, 3, true, 1069547520.4, true};
  EXPECT_EQ(
      OptionalFamilies(State),
      "# HELP kelvarin_pass The pass over the big file that the run is in, from 1.\n"
      "# TYPE kelvarin_pass gauge\n"
      "kelvarin_pass{test_path=\"run\"} 2\n"
      "# HELP kelvarin_passes_target The passes the run was asked for (-passes); 0: no count, a time or "
      "steady state ends it.\n"
      "# TYPE kelvarin_passes_target gauge\n"
      "kelvarin_passes_target{test_path=\"run\"} 5\n"
      "# HELP kelvarin_phase What the run is doing: 0 starting or ending, 1 writing, 2 idle pause, 3 "
      "deleting the big file, 4 pre-allocating it, 5 reading it back.\n"
      "# TYPE kelvarin_phase gauge\n"
      "kelvarin_phase{test_path=\"run\"} 2\n"
      "# HELP kelvarin_write_cliffs_total Write cliffs: the chunk rate fell by 40% or more and stayed down.\n"
      "# TYPE kelvarin_write_cliffs_total counter\n"
      "kelvarin_write_cliffs_total{test_path=\"run\"} 3\n"
      "# HELP kelvarin_write_rate_low 1 after a write cliff until the rate recovers, else 0.\n"
      "# TYPE kelvarin_write_rate_low gauge\n"
      "kelvarin_write_rate_low{test_path=\"run\"} 1\n"
      "# HELP kelvarin_round_throughput_bytes_per_second Bytes written per second in the last "
      "steady-state round (0 before the first).\n"
      "# TYPE kelvarin_round_throughput_bytes_per_second gauge\n"
      "kelvarin_round_throughput_bytes_per_second{test_path=\"run\"} 1069547520\n"
      "# HELP kelvarin_steady_state 1 while the last five rounds are in steady state, else 0.\n"
      "# TYPE kelvarin_steady_state gauge\n"
      "kelvarin_steady_state{test_path=\"run\"} 1\n");
}

// Each operation's histogram: cumulative buckets at the fixed bounds, +Inf
// its count, the sum in exact seconds; one HELP and TYPE for all of them.
TEST(MetricsTest, EachOperationIsAHistogramWithTheFixedBounds) {
  TOpHistogram Histogram;
  for (std::int64_t Ns : {49920LL, 49921LL, 3000000LL, 20000000000LL}) Histogram.Record(Ns);
  TMetricsState State;
  State.Ops = {{"trim_truncate", PrometheusCounts(Histogram), Histogram.Count(), Histogram.Sum()},
               {"probe", {}, 0, 0}};
  const std::string Text = OptionalFamilies(State);
  std::string Wanted =
      "# HELP kelvarin_op_latency_seconds How long each operation took: the big file's writes and flushes, "
      "the "
      "TRIM workers' opens, writes and deletions, the recreate's deletion, the probe and the read-back.\n"
      "# TYPE kelvarin_op_latency_seconds histogram\n";
  const char* Bounds[] = {"0.00004992",  "0.00009984",  "0.000249856", "0.000499712", "0.000999424",
                          "0.002490368", "0.004980736", "0.009961472", "0.02490368",  "0.04980736",
                          "0.09961472",  "0.249561088", "0.499122176", "0.998244352", "2.499805184",
                          "4.999610368", "9.999220736"};
  for (const auto& [Op, Counts, Count, Sum] :
       {std::tuple{"trim_truncate", std::vector<int>{1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 4,
                   "20.003099841"},
        std::tuple{"probe", std::vector<int>(17, 0), 0, "0"}}) {
    const std::string Labels = std::string("test_path=\"run\",op=\"") + Op + "\"";
    for (std::size_t I = 0; I < 17; ++I)
      Wanted += "kelvarin_op_latency_seconds_bucket{" + Labels + ",le=\"" + Bounds[I] + "\"} " +
                std::to_string(Counts[I]) + "\n";
    Wanted +=
        "kelvarin_op_latency_seconds_bucket{" + Labels + ",le=\"+Inf\"} " + std::to_string(Count) + "\n";
    Wanted += "kelvarin_op_latency_seconds_sum{" + Labels + "} " + Sum + "\n";
    Wanted += "kelvarin_op_latency_seconds_count{" + Labels + "} " + std::to_string(Count) + "\n";
  }
  EXPECT_EQ(Text, Wanted);
}

class MetricsWriterTest : public testing::Test {
 protected:
  std::string Read() const { return ReadFileBytes(FPath); }
  TTempDir FDir;
  std::string FPath = FDir.Sub("kelvarin.prom");
  TRunRecord FRecord;
};

TEST_F(MetricsWriterTest, OpenWritesTheFirstStateAndUpdatesFollowTheRun) {
  auto Writer = TMetricsWriter::Open(FPath, {"safe", "run", "host"}, 1797893227.881, 1LL << 30, FRecord);
  EXPECT_NE(Read().find("\nkelvarin_run_finished{test_path=\"run\"} 0\n"), std::string::npos);
  EXPECT_NE(Read().find("\nkelvarin_written_bytes_total{test_path=\"run\"} 0\n"), std::string::npos);
  EXPECT_NE(Read().find("\nkelvarin_target_bytes{test_path=\"run\"} 1073741824\n"), std::string::npos);
  EXPECT_NE(Read().find("\nkelvarin_start_time_seconds{test_path=\"run\"} 1797893227.881\n"),
            std::string::npos);
  FRecord.AddChunk(1LL << 27, 1500, 85, true);
  Writer->Update(1LL << 27, 1500, 2.0, {4, 0});
  EXPECT_NE(Read().find("\nkelvarin_written_bytes_total{test_path=\"run\"} 134217728\n"), std::string::npos);
  EXPECT_NE(Read().find("\nkelvarin_throughput_bytes_per_second{test_path=\"run\"} 67108864\n"),
            std::string::npos);
  EXPECT_NE(Read().find("\nkelvarin_write_stalls_total{test_path=\"run\"} 1\n"), std::string::npos);
  EXPECT_NE(Read().find("\nkelvarin_flushes_total{test_path=\"run\"} 1\n"), std::string::npos);
  EXPECT_NE(Read().find("\nkelvarin_slowest_chunk_latency_seconds{test_path=\"run\"} 1.500\n"),
            std::string::npos);
  // At the end the run's average, over the loop's whole time, as the closing line has it.
  Writer->LoopEnded(1LL << 27, 4.0);
  Writer->Finish(TRunOutcome::roFinished);
  EXPECT_NE(Read().find("\nkelvarin_run_finished{test_path=\"run\"} 1\n"), std::string::npos);
  EXPECT_NE(Read().find("\nkelvarin_throughput_bytes_per_second{test_path=\"run\"} 33554432\n"),
            std::string::npos);
  EXPECT_EQ(Writer->Updates(), 3);
  EXPECT_EQ(Writer->FailedUpdates(), 0);
  EXPECT_FALSE(std::filesystem::exists(ReplacementPath(FPath)));
}

TEST_F(MetricsWriterTest, AFailedReplacementIsCountedAndTheNextOneTriesAgain) {
  auto Writer = TMetricsWriter::Open(FPath, {"safe", "run", "host"}, 0, 0, FRecord);
  std::filesystem::create_directory(ReplacementPath(FPath));
  Writer->Update(1LL << 27, 5, 1.0, {});
  Writer->Update(2LL << 27, 5, 1.0, {});
  EXPECT_EQ(Writer->FailedUpdates(), 2);
  EXPECT_NE(Read().find("\nkelvarin_written_bytes_total{test_path=\"run\"} 0\n"), std::string::npos);
  std::filesystem::remove(ReplacementPath(FPath));
  Writer->Finish(TRunOutcome::roInterrupted);
  EXPECT_EQ(Writer->FailedUpdates(), 2);
  EXPECT_EQ(Writer->Updates(), 4);
  EXPECT_NE(Read().find("\nkelvarin_written_bytes_total{test_path=\"run\"} 268435456\n"), std::string::npos);
  EXPECT_NE(Read().find("\nkelvarin_metrics_update_failures_total{test_path=\"run\"} 2\n"),
            std::string::npos);
  EXPECT_NE(Read().find("\nkelvarin_run_finished{test_path=\"run\"} 2\n"), std::string::npos);
}

TEST_F(MetricsWriterTest, WithVerifyTheBadBlocksAreZeroUntilTheLastUpdateCountsThem) {
  for (const bool Verify : {false, true}) {
    SCOPED_TRACE(Verify);
    auto Writer = TMetricsWriter::Open(FPath, {"safe", "run", "host"}, 0, 0, FRecord, nullptr, Verify);
    const std::string Zero = "\nkelvarin_verify_bad_blocks{test_path=\"run\"} 0\n";
    EXPECT_EQ(Read().find(Zero) != std::string::npos, Verify) << Read();
    Writer->Finish(TRunOutcome::roDataLost, 16);
    EXPECT_NE(Read().find("\nkelvarin_run_finished{test_path=\"run\"} 4\n"), std::string::npos);
    EXPECT_EQ(Read().find("\nkelvarin_verify_bad_blocks{test_path=\"run\"} 16\n") != std::string::npos,
              Verify);
    EXPECT_EQ(Read().find("kelvarin_verify_bad_blocks") != std::string::npos, Verify);
  }
}

TEST_F(MetricsWriterTest, WithHealthTheDriveGaugesFollowItsLatestReading) {
  auto Sample = [](std::optional<int> ATempC, bool AWithLog, std::uint8_t AWarning,
                   std::uint32_t AThrottled) {
    plat::THealthSample Sample;
    Sample.Read = true;
    Sample.TempC = ATempC;
    if (AWithLog) {
      Sample.Log.emplace();
      Sample.Log->MediaErrors = 7;
      Sample.Log->CriticalWarning = AWarning;
      Sample.Log->ThermalSeconds[0] = AThrottled;
    }
    return Sample;
  };
  auto Has = [&](const std::string& ASample) {
    return Read().find("\n" + ASample + "\n") != std::string::npos;
  };
  THealthRecord Health(plat::THealthDrive{}, Sample(41, true, 0, 0));
  auto Writer = TMetricsWriter::Open(FPath, {"safe", "run", "host"}, 0, 0, FRecord, &Health);
  EXPECT_TRUE(Has("kelvarin_drive_temperature_celsius{test_path=\"run\"} 41"));
  EXPECT_TRUE(Has("kelvarin_drive_media_errors{test_path=\"run\"} 7"));
  EXPECT_TRUE(Has("kelvarin_drive_critical_warning{test_path=\"run\"} 0"));
  EXPECT_TRUE(Has("kelvarin_drive_thermal_throttling{test_path=\"run\"} 0"));
  Health.Add(Sample(80, true, 0x02, 3), 1LL << 27);
  Writer->Update(1LL << 27, 5, 1.0, {});
  EXPECT_TRUE(Has("kelvarin_drive_temperature_celsius{test_path=\"run\"} 80"));
  EXPECT_TRUE(Has("kelvarin_drive_critical_warning{test_path=\"run\"} 2"));
  EXPECT_TRUE(Has("kelvarin_drive_thermal_throttling{test_path=\"run\"} 1"));
  // A reading without the log leaves its gauges out; one that failed, every one.
  Health.Add(Sample(79, false, 0, 0), 2LL << 27);
  Writer->Update(2LL << 27, 5, 1.0, {});
  EXPECT_TRUE(Has("kelvarin_drive_temperature_celsius{test_path=\"run\"} 79"));
  EXPECT_EQ(Read().find("kelvarin_drive_media_errors"), std::string::npos);
  EXPECT_EQ(Read().find("kelvarin_drive_critical_warning"), std::string::npos);
  EXPECT_EQ(Read().find("kelvarin_drive_thermal_throttling"), std::string::npos);
  Health.Add(plat::THealthSample{}, 3LL << 27);
  Writer->Finish(TRunOutcome::roFinished);
  EXPECT_EQ(Read().find("kelvarin_drive_"), std::string::npos);
  // A drive that cannot be read has none at all.
  THealthRecord None(plat::THealthDrive{}, Sample(41, true, 0, 0), false);
  TMetricsWriter::Open(FPath, {"safe", "run", "host"}, 0, 0, FRecord, &None);
  EXPECT_EQ(Read().find("kelvarin_drive_"), std::string::npos);
}

}  // namespace
