// The measurement rounds of a repeated run: spans of writing time (an idle
// pause or a deletion falls into none), each with its write rate.
#pragma once

#include <cstdint>
#include <string>

#include "base/loop_events.h"
#include "report/steady_state.h"
#include "report/summary_series.h"

class TMetricsWriter;

struct TRoundResult {
  std::int32_t Number;    // from 1
  std::int64_t Bytes;     // written in the round
  double Seconds;         // its writing time
  double MBps;            // Bytes over Seconds, in MB (2^20 bytes) per second
  std::int64_t RunBytes;  // the run's bytes at its end
};

// Cuts the chunks into rounds: a round ends with the chunk that brings its
// writing time to the round's length; a chunk is never split.
class TRoundCounter {
 public:
  explicit TRoundCounter(double ARoundSeconds) : FRoundSeconds(ARoundSeconds) {}
  // A chunk's bytes and the writing time since the chunk before (or the
  // pass's start). True when it ended a round, which Last() then gives.
  bool Add(std::int64_t ABytes, double ASeconds, std::int64_t ARunBytes);
  const TRoundResult& Last() const { return FLast; }

 private:
  double FRoundSeconds;
  std::int64_t FBytes = 0;
  double FSeconds = 0;
  TRoundResult FLast{0, 0, 0, 0, 0};
};

// The rounds so far, for the summary, and the verdict on them.
struct TRoundsTaken {
  TRoundSeries Rounds{kSummaryEntries};  // a round a minute by default: 1440 a day
  std::int64_t Count = 0;
  TSteadyState Steady;
  double Seconds = 0;             // their writing time
  std::int64_t SteadyBytes = -1;  // the run's bytes at the round it was last reached at; below zero: never
};

struct TRoundVerdict {
  std::string Line;   // "[STEADY] ..." when the verdict changed with the round; else empty
  bool Ends = false;  // the rounds end an -untilsteady run: it is steady
};

// Every finished round comes here, in order: kept for the summary, and the
// one place where the steady-state verdict is taken.
TRoundVerdict TakeRound(const TRoundResult& ARound, TRoundsTaken& ATaken, bool AUntilSteady);

// A repeated run's rounds: each chunk counted into its round, the verdict
// said ("[STEADY] ...") among the chunk's lines and at the loop's end
// ("Steady state: ..."). A listener that may ask the run to end: with
// AUntilSteady, the chunk whose round reaches steady state ends it.
// ATaken: the record of the rounds; AMetrics: none without a metrics file.
class TRoundWatch final : public TLoopListener {
 public:
  TRoundWatch(double ARoundSeconds, bool AUntilSteady, TRoundsTaken& ATaken, TMetricsWriter* AMetrics)
      : FRounds(ARoundSeconds), FUntilSteady(AUntilSteady), FTaken(ATaken), FMetrics(AMetrics) {}
  // The round is taken here, as its verdict must be known before the
  // status line ends with the run's last chunk.
  bool EndsTheRun(const TChunkDone& AChunk) override;
  void ChunkEnds(const TChunkDone&) override;
  void PassStarts(const TPassBegins&) override { FLastChunkEnd = 0; }
  void LoopFinishes(const TLoopEnds&) override;

 private:
  TRoundCounter FRounds;
  bool FUntilSteady;
  TRoundsTaken& FTaken;
  TMetricsWriter* FMetrics;
  double FLastChunkEnd = 0;  // the pass's writing time at its last chunk's end
  std::string FLine;         // the chunk's verdict line, for its lines
};
