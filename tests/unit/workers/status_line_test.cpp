#include <gtest/gtest.h>

#include <algorithm>

#include "workers/status_line_thread.h"

namespace {

constexpr std::int64_t GiB = 1LL << 30;
constexpr std::int64_t MiB = 1LL << 20;

// 18.5 of 50 GB at 1980 MB/s on average, with two adaptive workers.
const TStatusState kMiddle{37 * GiB / 2, 50 * GiB, 18.5 * 1024 / 1980, 2210, 8, 2, 3120, false};

struct TLineCase {
  const char* Name;
  TStatusState State;
  int Columns;
  std::string Line;
};

TEST(StatusLineTextTest, ShowsWhereTheRunStandsInTheRoomThereIs) {
  TStatusState Interrupted = kMiddle;
  Interrupted.Stopping = true;
  const TLineCase Cases[] = {
      {"start",
       {0, 50 * GiB, 0.2, -1, 1, 0, -1, false},
       120,
       "  0%  0.00/50 GB  - MB/s now  0 MB/s avg  -:-- left  TRIM 1"},
      {"middle", kMiddle, 120,
       "  37%  18.50/50 GB  2210 MB/s now  1980 MB/s avg  0:16 left  TRIM 8+2  max 3120ms"},
      {"the last chunk",
       {50 * GiB, 50 * GiB, 25.6, 1900.4, 4, 0, 870, false},
       120,
       "  100%  50.00/50 GB  1900 MB/s now  2000 MB/s avg  0:00 left  TRIM 4  max 870ms"},
      {"past an uneven size",
       {384 * MiB, 300 * MiB, 0.5, -1, 1, 0, 40, false},
       120,
       "  100%  0.38/0.29 GB  - MB/s now  768 MB/s avg  0:00 left  TRIM 1  max 40ms"},
      {"interrupted", Interrupted, 120,
       "  37%  18.50/50 GB  2210 MB/s now  1980 MB/s avg  stopping  TRIM 8+2  max 3120ms"},
      {"a first chunk that hangs",
       {0, 50 * GiB, 12, 0, 8, 1, -1, false},
       120,
       "  0%  0.00/50 GB  0 MB/s now  0 MB/s avg  -:-- left  TRIM 8+1"},
      // The read-back's own figures, in place of the write's.
      {"reading back",
       {GiB / 8, GiB, 3.2, 42.6, 0, 0, -1, false, true},
       120,
       "  12%  0.13/1 GB  43 MB/s now  40 MB/s avg  0:22 left  reading back"},
      {"reading back what a stop left",
       {3 * GiB / 8, 3 * GiB / 4, 1.5, -1, 0, 0, -1, true, true},
       120,
       "  50%  0.38/0.75 GB  - MB/s now  256 MB/s avg  stopping  reading back"},
      {"reading back on 40 columns",
       {GiB / 8, GiB, 3.2, 42.6, 0, 0, -1, false, true},
       40,
       "  12%  43 MB/s now  0:22 left"},
      {"hours left",
       {100 * GiB, 1024 * GiB, 512, 180, 1, 0, 2501, false},
       120,
       "  9%  100.00/1024 GB  180 MB/s now  200 MB/s avg  1:18:51 left  TRIM 1  max 2501ms"},
      // A repeated run: the pass's share of the file, the time left of all
      // passes, or of the run's time.
      {"the second of five passes",
       {60 * GiB, 50 * GiB, 30, 2210, 8, 2, 3120, false, false, 2, 10 * GiB, 5, 0},
       120,
       "  20%  pass 2/5  10.00/50 GB  2210 MB/s now  2048 MB/s avg  1:35 left  TRIM 8+2  max 3120ms"},
      {"a pass of a run for a time",
       {60 * GiB, 50 * GiB, 30, 2210, 8, 0, 3120, false, false, 3, 45 * GiB, 0, 3600},
       120,
       "  90%  pass 3  45.00/50 GB  2210 MB/s now  2048 MB/s avg  59:30 left  TRIM 8  max 3120ms"},
      {"passes without a count or a time",
       {60 * GiB, 50 * GiB, 30, 2210, 8, 0, 3120, false, false, 3, 45 * GiB, 0, 0},
       120,
       "  90%  pass 3  45.00/50 GB  2210 MB/s now  2048 MB/s avg  -:-- left  TRIM 8  max 3120ms"},
      // Narrower terminals leave fields out, the least important first, and
      // keep the last column free.
      {"82 columns", kMiddle, 82,
       "  37%  18.50/50 GB  2210 MB/s now  1980 MB/s avg  0:16 left  TRIM 8+2  max 3120ms"},
      {"81 columns", kMiddle, 81, "  37%  18.50/50 GB  2210 MB/s now  1980 MB/s avg  0:16 left  max 3120ms"},
      {"unknown width", kMiddle, 0,
       "  37%  18.50/50 GB  2210 MB/s now  1980 MB/s avg  0:16 left  max 3120ms"},
      {"71 columns", kMiddle, 71, "  37%  18.50/50 GB  2210 MB/s now  1980 MB/s avg  0:16 left"},
      {"59 columns", kMiddle, 59, "  37%  2210 MB/s now  1980 MB/s avg  0:16 left"},
      {"46 columns", kMiddle, 46, "  37%  2210 MB/s now  0:16 left"},
      {"31 columns", kMiddle, 31, "  37%  0:16 left"},
      {"16 columns", kMiddle, 16, "  37%"},
      {"5 columns", kMiddle, 5, "37%"},
      {"3 columns", kMiddle, 3, ""},
      {"1 column", kMiddle, 1, ""},
  };
  for (const TLineCase& Case : Cases) {
    EXPECT_EQ(StatusLineText(Case.State, Case.Columns, "."), Case.Line) << Case.Name;
    // Short of the last column; a terminal of unknown width counts as 80.
    EXPECT_LT(Case.Line.size(), static_cast<std::size_t>(Case.Columns > 0 ? Case.Columns : 80)) << Case.Name;
  }
}

TEST(StatusLineTextTest, UsesTheDecimalSeparatorItIsGiven) {
  EXPECT_EQ(StatusLineText(kMiddle, 120, ","),
            "  37%  18,50/50 GB  2210 MB/s now  1980 MB/s avg  0:16 left  TRIM 8+2  max 3120ms");
}

TEST(RateWindowTest, FollowsTheLastSecondsAndFallsToZeroInAStall) {
  TRateWindow Rate(3.0);
  EXPECT_LT(Rate.MBps(), 0);
  Rate.Add(0, 0);
  EXPECT_LT(Rate.MBps(), 0);
  // 100 MB/s for two seconds, then nothing more.
  struct TStep {
    double Seconds;
    double MBps;
  };
  const TStep Steps[] = {{0.5, 100}, {1, 100}, {2, 100}, {3, 200.0 / 3}, {4, 100.0 / 3}, {5, 0}, {6, 0}};
  for (const TStep& Step : Steps) {
    Rate.Add(Step.Seconds, static_cast<std::int64_t>(std::min(Step.Seconds, 2.0) * 100) * MiB);
    EXPECT_NEAR(Rate.MBps(), Step.MBps, 1e-9) << Step.Seconds;
  }
}

}  // namespace
