// What a repeated run keeps of its passes, cliffs and rounds for the JSON
// summary and the chart: at most kSummaryEntries of each, neighbours merged
// as the chart merges chunks, so that a run of millions of passes ends in the
// memory it started with. Merged, sums add up and maxima stay maxima; a
// figure added to a pass later merges the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "report/bounded_series.h"
#include "report/write_cliff.h"

inline constexpr std::size_t kSummaryEntries = 1000;

// A pass's tail of the big file's writes and of the TRIM workers'
// create-always opens, in nanoseconds as the histograms give them; -1: none
// (p99.99 below 10,000 operations). Merged, the highest.
struct TPassOpTails {
  std::int64_t WriteP9999Ns = -1;
  std::int64_t WriteMaxNs = -1;
  std::int64_t TrimTruncateP9999Ns = -1;
  std::int64_t TrimTruncateMaxNs = -1;
};

TPassOpTails MergeOpTails(const TPassOpTails& AEarlier, const TPassOpTails& ALater);

// One pass, or consecutive passes taken together (LastNumber above Number).
struct TPassFigures {
  std::int32_t Number;  // from 1; merged, the first
  std::int64_t Bytes;
  double Seconds;  // its writing time
  std::int32_t SlowestChunkMs;
  std::int32_t P99Ms;           // 0 for a pass without a chunk; merged, the highest
  std::int32_t LastNumber = 0;  // merged, the last pass; 0: one pass
  // The idle pause before it and the deletion of the file that made it anew
  // (recreate): how many (0 or 1; merged, added up) and how long in all.
  std::int64_t Idles = 0;
  double IdleSeconds = 0;
  std::int64_t Deletions = 0;
  std::int64_t DeleteMs = 0;
  TPassOpTails Ops{};
};

std::int64_t PassesOf(const TPassFigures& AEntry);
TPassFigures MergePasses(const TPassFigures& AEarlier, const TPassFigures& ALater);
using TPassSeries = TBoundedSeries<TPassFigures, PassesOf, MergePasses>;

// The passes as the write loop records them: the pause and the deletion
// between two passes are handed over as they end, and go with the figures
// of the pass that follows them.
class TPassRecord {
 public:
  explicit TPassRecord(std::size_t ACapacity) : FSeries(ACapacity) {}
  void NoteIdle(double ASeconds);
  void NoteDeletion(std::int64_t AMs);
  // Pass APass's tails, before or after its figures were added.
  void NoteOps(std::int32_t APass, const TPassOpTails& AOps);
  void Add(const TPassFigures& APass);
  const std::vector<TPassFigures>& Items() const { return FSeries.Items(); }
  std::int64_t PerItem() const { return FSeries.PerItem(); }

 private:
  TPassSeries FSeries;
  TPassFigures FBefore{0, 0, 0, 0, 0};  // what came before the next pass
  std::int32_t FOpsPass = 0;            // the pass whose tails came before it; 0: none
  TPassOpTails FOps;
};

// One cliff or recovery, or consecutive ones taken together (Cliffs and
// Recoveries add up to more than one).
struct TCliffEntry {
  TCliffEvent First;         // the first: its kind, the level before it, where it began
  std::int32_t ToMBps;       // the level after the last
  std::int64_t LastAtBytes;  // where the last began, and in which pass
  int LastPass;
  std::int64_t Cliffs;
  std::int64_t Recoveries;
};

TCliffEntry CliffEntry(const TCliffEvent& AEvent);
std::int64_t EventsOf(const TCliffEntry& AEntry);
TCliffEntry MergeCliffs(const TCliffEntry& AEarlier, const TCliffEntry& ALater);
using TCliffSeries = TBoundedSeries<TCliffEntry, EventsOf, MergeCliffs>;

// One round, or consecutive rounds taken together.
struct TRoundEntry {
  std::int64_t Rounds;
  std::int64_t Bytes;
  double Seconds;  // their writing time
  // Bytes over Seconds, in MB (2^20 bytes) per second; 0 without time.
  double MBps() const;
};

std::int64_t RoundsOf(const TRoundEntry& AEntry);
TRoundEntry MergeRounds(const TRoundEntry& AEarlier, const TRoundEntry& ALater);
using TRoundSeries = TBoundedSeries<TRoundEntry, RoundsOf, MergeRounds>;
