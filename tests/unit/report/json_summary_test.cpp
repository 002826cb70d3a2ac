#include "report/json_summary.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/errors.h"
#include "base/file_create.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

TSummaryData Finished() {
  TSummaryData Data;
  Data.Version = "0.03";
  Data.Host = "lab-07";
  Data.Settings = {{"testpath", std::string("/mnt/nvme/a\"b\\c\nd")},
                   {"totalsize", std::int64_t{1} << 30},
                   {"keepfiles", false},
                   {"plotpath", nullptr}};
  Data.Profile = "Safe: Low pressure. 1x TRIM thread. Prealloc.";
  Data.StartTime = {2026, 12, 21, 23, 47, 7, 881, 60};
  Data.EndTime = {2026, 12, 21, 23, 47, 10, 1, 60};
  Data.BytesWritten = 1LL << 30;
  Data.LoopSeconds = 1.6371;
  Data.Latency = {8, 205, 209, 1209, 1209, 1209, 1, 1209, 2, 700};
  Data.Tally = {8, 1, 1, 2, 3, 1};
  return Data;
}

TEST(JsonSummaryTest, TheDocumentHasEveryFieldInItsOrder) {
  EXPECT_EQ(RenderJsonSummary(Finished()), R"({
  "program": "Kelvarin",
  "version": "0.03",
  "schema_version": 1,
  "host": "lab-07",
  "settings": {
    "testpath": "/mnt/nvme/a\"b\\c\nd",
    "totalsize": 1073741824,
    "keepfiles": false,
    "plotpath": null
  },
  "profile": "Safe: Low pressure. 1x TRIM thread. Prealloc.",
  "start_time": "2026-12-21T23:47:07.881+01:00",
  "end_time": "2026-12-21T23:47:10.001+01:00",
  "duration_seconds": 2.12,
  "bytes_written": 1073741824,
  "chunks_written": 8,
  "loop_seconds": 1.637,
  "average_mb_per_s": 625.5,
  "latency_ms": {
    "p50": 205,
    "p90": 209,
    "p99": 1209,
    "p99_9": 1209,
    "max": 1209
  },
  "op_latency": {},
  "write_stalls": {
    "threshold_ms": 1000,
    "count": 1,
    "total_ms": 1209,
    "longest_ms": 1209
  },
  "probe_stalls": {
    "threshold_ms": 500,
    "count": 2,
    "longest_ms": 700
  },
  "flushes": 1,
  "adaptive": {
    "spawns": 3,
    "removals": 1
  },
  "verify": null,
  "outcome": "finished",
  "exit_code": 0,
  "error": null,
  "drive": null
}
)");
}

// Each operation that ran, in the operations' order, with its exact figures,
// the percentiles it has operations enough for, and the buckets that hold a
// value with the edges every run shares.
TEST(JsonSummaryTest, EachOperationThatRanGivesItsFiguresAndItsBuckets) {
  const auto Ops = std::make_unique<TOpLatencies::THistograms>();
  for (std::int64_t Ns : {1000, 300, 999}) (*Ops)[static_cast<int>(TOpKind::okWrite)].Record(Ns);
  (*Ops)[static_cast<int>(TOpKind::okProbe)].Record(5000000000);
  TSummaryData Data = Finished();
  Data.Ops = Ops.get();
  const std::string Json = RenderJsonSummary(Data);
  const std::size_t From = Json.find("  \"op_latency\"");
  ASSERT_NE(From, std::string::npos) << Json;
  EXPECT_EQ(Json.substr(From, Json.find("  \"write_stalls\"") - From), R"(  "op_latency": {
    "write": {
      "count": 3,
      "sum_ns": 2299,
      "min_ns": 300,
      "max_ns": 1000,
      "mean_ns": 766,
      "p50_ns": 1000,
      "p99_ns": null,
      "p99_9_ns": null,
      "p99_99_ns": null,
      "p99_999_ns": null,
      "buckets": [
        {
          "lower_ns": 298,
          "upper_ns": 300,
          "count": 1
        },
        {
          "lower_ns": 996,
          "upper_ns": 1000,
          "count": 2
        }
      ]
    },
    "probe": {
      "count": 1,
      "sum_ns": 5000000000,
      "min_ns": 5000000000,
      "max_ns": 5000000000,
      "mean_ns": 5000000000,
      "p50_ns": null,
      "p99_ns": null,
      "p99_9_ns": null,
      "p99_99_ns": null,
      "p99_999_ns": null,
      "buckets": [
        {
          "lower_ns": 4999610368,
          "upper_ns": 5033164800,
          "count": 1
        }
      ]
    }
  },
)");
}

TEST(JsonSummaryTest, ARepeatedRunGivesItsCliffsRoundsAndSteadyStateAfterItsPasses) {
  TSummaryData Data = Finished();
  Data.Passes = {{1, 1LL << 30, 1.5, 300, 250}};
  Data.Cliffs = {CliffEntry({TCliffKind::ckCliff, 3120, 880, 5LL << 30, 1, 5LL << 30}),
                 CliffEntry({TCliffKind::ckRecovery, 880, 3050, 9LL << 30, 2, 0})};
  Data.Rounds = {5, 1, {1000.004, 990.5, 1010, 1000, 1000}, true, 5, 0};
  const std::string Json = RenderJsonSummary(Data);
  const std::size_t From = Json.find("  \"cliffs\"");
  ASSERT_NE(From, std::string::npos) << Json;
  EXPECT_EQ(Json.substr(From, Json.find("  \"outcome\"") - From), R"(  "cliffs": [
    {
      "kind": "cliff",
      "from_mb_per_s": 3120,
      "to_mb_per_s": 880,
      "at_bytes": 5368709120,
      "pass": 1,
      "pass_bytes": 5368709120
    },
    {
      "kind": "recovery",
      "from_mb_per_s": 880,
      "to_mb_per_s": 3050,
      "at_bytes": 9663676416,
      "pass": 2,
      "pass_bytes": 0
    }
  ],
  "rounds": {
    "count": 5,
    "mb_per_s": [
      1000.0,
      990.5,
      1010.0,
      1000.0,
      1000.0
    ]
  },
  "steady_state": {
    "reached": true,
    "round": 5,
    "left_round": null
  },
)");
  // A run without the passes' options has none of these.
  EXPECT_EQ(RenderJsonSummary(Finished()).find("cliffs"), std::string::npos);
}

// Entries that stand for several passes, cliffs or rounds say which and how many.
TEST(JsonSummaryTest, MergedPassesCliffsAndRoundsSayWhatTheyStandFor) {
  TSummaryData Data = Finished();
  Data.Passes = {{1, 3LL << 30, 4.5, 300, 250, 3}, {4, 1LL << 30, 1.5, 200, 150}};
  // Merged: the highest of each; a p99.99 of no pass with operations enough is null.
  Data.Passes->front().Ops = MergeOpTails({-1, 300000000, -1, -1}, {-1, 250000000, -1, 12300000});
  Data.Cliffs = {MergeCliffs(CliffEntry({TCliffKind::ckCliff, 3120, 880, 5LL << 30, 1, 5LL << 30}),
                             CliffEntry({TCliffKind::ckRecovery, 880, 3050, 9LL << 30, 2, 0}))};
  Data.Rounds = {3, 2, {1000.004, 990.5}, false, 0, 0};
  const std::string Json = RenderJsonSummary(Data);
  const std::size_t From = Json.find("  \"passes\"");
  ASSERT_NE(From, std::string::npos) << Json;
  EXPECT_EQ(Json.substr(From, Json.find("  \"steady_state\"") - From), R"(  "passes": [
    {
      "pass": 1,
      "last_pass": 3,
      "bytes": 3221225472,
      "seconds": 4.5,
      "mb_per_s": 682.67,
      "slowest_chunk_ms": 300,
      "p99_ms": 250,
      "write_p99_99_ns": null,
      "write_max_ns": 300000000,
      "trim_truncate_p99_99_ns": null,
      "trim_truncate_max_ns": 12300000
    },
    {
      "pass": 4,
      "bytes": 1073741824,
      "seconds": 1.5,
      "mb_per_s": 682.67,
      "slowest_chunk_ms": 200,
      "p99_ms": 150,
      "write_p99_99_ns": null,
      "write_max_ns": null,
      "trim_truncate_p99_99_ns": null,
      "trim_truncate_max_ns": null
    }
  ],
  "cliffs": [
    {
      "kind": "cliff",
      "from_mb_per_s": 3120,
      "to_mb_per_s": 3050,
      "at_bytes": 5368709120,
      "pass": 1,
      "pass_bytes": 5368709120,
      "last_at_bytes": 9663676416,
      "last_pass": 2,
      "cliff_count": 1,
      "recovery_count": 1
    }
  ],
  "rounds": {
    "count": 3,
    "rounds_per_entry": 2,
    "mb_per_s": [
      1000.0,
      990.5
    ]
  },
)");
}

TEST(JsonSummaryTest, AFailedRunWithoutChunksHasNullLatenciesAndItsError) {
  TSummaryData Data = Finished();
  Data.BytesWritten = 0;
  Data.LoopSeconds = 0;
  Data.Latency = {};
  Data.Tally = {};
  Data.Outcome = TRunOutcome::roFailed;
  Data.ExitCode = 1;
  Data.ErrorKind = "EOSError";
  Data.ErrorMessage = "System Error.  Code: 28.\nNo space left on device";
  const std::string Text = RenderJsonSummary(Data);
  EXPECT_NE(Text.find("\n  \"average_mb_per_s\": 0.0,\n  \"latency_ms\": null,\n"), std::string::npos)
      << Text;
  EXPECT_NE(Text.find("\"longest_ms\": 0\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\n  \"outcome\": \"failed\",\n  \"exit_code\": 1,\n  \"error\": {\n    \"kind\": "
                      "\"EOSError\",\n    \"message\": \"System Error.  Code: 28.\\nNo space left on "
                      "device\"\n  },\n  \"drive\": null\n}\n"),
            std::string::npos)
      << Text;
}

TEST(JsonSummaryTest, AReadBackThatFoundBadBlocksGivesItsFiguresAndDataLost) {
  TSummaryData Data = Finished();
  TReadBackResult Verify;
  Verify.Checked = 1LL << 30;
  Verify.Seconds = 0.46349;
  Verify.BadBlocks = 20;
  Verify.Kinds[static_cast<std::size_t>(TBlockKind::bkZeroed)] = 16;
  Verify.Kinds[static_cast<std::size_t>(TBlockKind::bkStale)] = 2;
  Verify.Kinds[static_cast<std::size_t>(TBlockKind::bkMisdirected)] = 1;
  Verify.Kinds[static_cast<std::size_t>(TBlockKind::bkMissing)] = 1;
  Verify.How = TReadBackPath::rpCacheDropped;
  Data.Verify = Verify;
  Data.Outcome = TRunOutcome::roDataLost;
  Data.ExitCode = 1;
  const std::string Text = RenderJsonSummary(Data);
  EXPECT_NE(Text.find(R"(
  "verify": {
    "bytes_read": 1073741824,
    "seconds": 0.463,
    "mb_per_s": 2209,
    "how": "after a cache drop",
    "bad_blocks": 20,
    "bad_block_kinds": {
      "checksum": 0,
      "no_stamp": 0,
      "zeroed": 16,
      "misdirected": 1,
      "stale": 2,
      "missing": 1
    },
    "stopped": false
  },
  "outcome": "data_lost",
  "exit_code": 1,
  "error": null,
  "drive": null
}
)"),
            std::string::npos)
      << Text;
}

TEST(JsonSummaryTest, TextThatIsNoUtf8IsMendedNotRefused) {
  TSummaryData Data = Finished();
  Data.Settings = {{"testpath", std::string("/mnt/\xFF")}};
  EXPECT_NE(RenderJsonSummary(Data).find("\"testpath\": \"/mnt/\xEF\xBF\xBD\""), std::string::npos);
}

TEST(JsonSummaryTest, TheFileIsEmptyUntilTheEndThenReplacedWhole) {
  TTempDir Dir;
  const std::string Path = Dir.Sub("summary.json");
  WriteFileBytes(Path, "{\"an earlier\": \"run\"}");
  auto File = TJsonSummaryFile::Open(Path);
  EXPECT_EQ(ReadFileBytes(Path), "");
  File->Write("{}\n");
  EXPECT_EQ(ReadFileBytes(Path), "{}\n");
  EXPECT_FALSE(std::filesystem::exists(ReplacementPath(Path)));
  std::filesystem::create_directory(ReplacementPath(Path));
  EXPECT_THROW(File->Write("[]\n"), EKelvarin);
  EXPECT_EQ(ReadFileBytes(Path), "{}\n");
}

}  // namespace

namespace {

// With -health: the counters at the start and the end as the logs hold them,
// the run's figures with their source, and each pass's beside it; a pass
// counted with the next reading has none of its own, and the extended log
// missing at the end leaves the media's figures out with the reason.
TEST(JsonSummaryTest, TheDrivesCountersComeLastAndBesideEachPass) {
  TSummaryData Data = Finished();
  Data.Passes = {{1, 1LL << 30, 1.5, 300, 250}, {2, 1LL << 30, 1.5, 300, 250}, {3, 1LL << 30, 1.5, 300, 250}};
  TDriveSummary Drive;
  Drive.Device = "nvme0";
  plat::TWriteCounters Start;
  Start.DataUnitsWritten = 1000;
  Start.HostWriteCommands = 5000;
  Start.BusyMinutes = 40;
  Start.Extended.Status = plat::TLogStatus::lsGiven;
  Start.Media.MediaBytesWritten = 7000000000;
  plat::TWriteCounters End = Start;
  End.DataUnitsWritten = 7291;
  End.HostWriteCommands = 30000;
  End.BusyMinutes = 41;
  End.Extended.Status = plat::TLogStatus::lsNotKept;
  Drive.Start = Start;
  Drive.End = End;
  Drive.Writes = DriveWrites(Start, End);
  Drive.KelvarinBytes = 3LL << 30;
  Drive.TrimFileBytes = 1LL << 20;
  Drive.Passes = {{1, 1, true, 1024000000, true, 1100000000},
                  {1, 0, true, 0, true, 0},
                  {1, 1, true, 2197 * 512000LL, false, 0}};
  Data.Drive = Drive;
  const std::string Text = RenderJsonSummary(Data);
  EXPECT_NE(Text.find(R"(
      "p99_ms": 250,
      "write_p99_99_ns": null,
      "write_max_ns": null,
      "trim_truncate_p99_99_ns": null,
      "trim_truncate_max_ns": null,
      "drive": {
        "readings": 1,
        "host_bytes": 1024000000,
        "media_bytes": 1100000000,
        "write_amplification": 1.07
      }
    },
    {
      "pass": 2,)"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find(R"("drive": {
        "readings": 0,
        "host_bytes": 0,
        "media_bytes": 0,
        "write_amplification": null
      })"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find(R"(
  "error": null,
  "drive": {
    "device": "nvme0",
    "start": {
      "data_units_written": 1000,
      "host_write_commands": 5000,
      "busy_minutes": 40,
      "endurance_group": null,
      "extended": {
        "media_bytes_written": 7000000000
      }
    },
    "end": {
      "data_units_written": 7291,
      "host_write_commands": 30000,
      "busy_minutes": 41,
      "endurance_group": null,
      "extended": null
    },
    "host_bytes": 3220992000,
    "host_write_commands": 25000,
    "busy_minutes": 1,
    "kelvarin_bytes": 3221225472,
    "trim_file_bytes": 1048576,
    "media_bytes": null,
    "write_amplification": null,
    "source": null,
    "reason": "no endurance group log, no extended log"
  }
}
)"),
            std::string::npos)
      << Text;
}

}  // namespace
