// The write cliff: the chunk rate falling for good when the drive's fast
// cache is full, and coming back after a rest. Fed one chunk at a time, in
// constant work and memory, so a run of days costs what a run of minutes does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/units.h"

struct TCliffRules {
  // How long each level must hold: the one before a change and the one after.
  // A small run passes a smaller span, so that its tests stay short.
  std::int64_t SpanBytes = 2 * kGiB;
  // The rate is the median of this many chunks (odd): one slow chunk, a stall
  // with a line of its own, is no cliff. At most 63.
  int WindowChunks = 5;
  double FallFraction = 0.4;     // a cliff: the rate falls by at least this much
  double RecoverFraction = 0.2;  // a recovery: back within this of the rate before the cliff
};

// The span a run of ATotalSize bytes a pass uses: 2 GiB, or a quarter of the
// pass when that is less, in whole chunks of AChunkSize and at least one, so
// that a small pass can still show a level before and after its cliff.
std::int64_t CliffSpanBytes(std::int64_t ATotalSize, std::int64_t AChunkSize);

enum class TCliffKind { ckCliff, ckRecovery };

struct TCliffEvent {
  TCliffKind Kind;
  std::int32_t FromMBps;   // the level before
  std::int32_t ToMBps;     // the level after
  std::int64_t AtBytes;    // where the new level began, in the run's bytes
  int Pass;                // the pass it began in
  std::int64_t PassBytes;  // what that pass had written where it began
};

class TWriteCliff {
 public:
  explicit TWriteCliff(const TCliffRules& ARules = {});
  // One chunk: AWrittenBytes the run's bytes after it, AChunkBytes and
  // AChunkSeconds the chunk itself, APass the pass it belongs to (from 1).
  // A level is confirmed only once it held for a span (and half a window
  // more, for the median to be sure), so an event names a place behind.
  std::optional<TCliffEvent> AddChunk(std::int64_t AWrittenBytes, std::int64_t AChunkBytes,
                                      double AChunkSeconds, int APass);
  // After a cliff with no recovery yet.
  bool Low() const { return FTop > 0; }
  // The first pass that a change still to come can begin in, ANextPass
  // being the pass of the next chunk: the passes before it are settled.
  int OpenPass(int ANextPass) const;

 private:
  struct TChunk {
    double MBps;
    std::int64_t Start;
    std::int64_t End;
    int Pass;
    std::int64_t PassStart;
  };
  // A stretch of chunks and the mean of their median rates, by bytes.
  struct TStretch {
    std::int64_t Start = -1;  // below zero: none
    int Pass = 0;
    std::int64_t PassBytes = 0;
    double RateBytes = 0;
    double Bytes = 0;
    double Mean() const { return Bytes > 0 ? RateBytes / Bytes : 0; }
    void Add(double AMBps, std::int64_t ABytes);
  };
  enum class TPending { pdNone, pdFall, pdRise };

  double Median() const;
  // Where the newest run of chunks beyond AThreshold (below it for a fall)
  // in the window began.
  const TChunk& StretchStart(double AThreshold, bool ABelow) const;
  std::optional<TCliffEvent> Pending(double AMedian, std::int64_t AEnd, std::int64_t ABytes);
  void Begin(TPending AKind, double AThreshold);
  // How far the present level has surely held: the end of the window's middle chunk.
  std::int64_t HeldTo(std::int64_t AEnd) const;
  double RiseThreshold() const;
  double Recovered() const;

  static constexpr int kMaxWindow = 63;

  TCliffRules FRules;
  std::vector<TChunk> FWindow;  // a ring of WindowChunks
  std::size_t FNext = 0;
  std::size_t FCount = 0;
  int FPass = 0;
  std::int64_t FPassStart = 0;
  TStretch FLevel;
  TStretch FCandidate;
  TPending FPending = TPending::pdNone;
  double FTop = 0;  // the rate before the cliff, until it recovers
};

// What a line about the big file's writes adds in a buffered run: its times
// are the system's write cache's.
inline constexpr char kBufferedNote[] = " (buffered: use -direct to see the drive's own)";

// "[CLIFF] Write rate fell from 3120 MB/s to 880 MB/s at 212.40 GB (pass 1)",
// "[CLIFF] Write rate recovered to 3050 MB/s at 250.00 GB (pass 2)"; a
// buffered run may see the system's own write cache fill, and says so.
std::string CliffLine(const TCliffEvent& AEvent, bool ABuffered);

// What each pass wrote before its first cliff, for the closing "Cache:" line.
// Passes alike are kept together, so that a run of any number of passes
// keeps a few groups and a line of a few of them.
class TCacheTally {
 public:
  // A pass begins; AIdleSeconds of rest before it (0: none); ABeganLow: the
  // cache had not come back, so the pass wrote nothing fast.
  void StartPass(int APass, double AIdleSeconds, bool ABeganLow);
  void Add(const TCliffEvent& AEvent);
  // The passes before AOpenPass can change no more (TWriteCliff::OpenPass).
  // Beyond a few groups of them, neighbours merge as the chart's marks do.
  void Settle(int AOpenPass);
  // "Cache: 113.00 GB before the cliff in pass 1; 12.30 GB in pass 2 after
  // 25 s idle; no cliff in passes 3-16 after 25 s idle"; empty when no pass
  // had a cliff. Merged groups give the range of their figures.
  std::string Line() const;

 private:
  // Consecutive passes; alike as long as it is open (a pass a change may
  // still reach), of any kind once settled and merged.
  struct TGroup {
    int First;
    int Last;
    bool Rested;           // a rest came before some of them
    std::int64_t IdleLow;  // whole seconds of rest before them (0: none)
    std::int64_t IdleHigh;
    std::int64_t Quiet;     // passes without a cliff
    std::int64_t Fell;      // passes with a figure: what they wrote before their first cliff
    std::int64_t LowBytes;  // the lowest and highest figure; below zero: none
    std::int64_t HighBytes;
    bool BeganLow;  // open: their figure is 0 as they began below a cliff, and none fell since
  };
  static bool Alike(const TGroup& A, const TGroup& B);
  static TGroup Joined(const TGroup& AEarlier, const TGroup& ALater);
  static std::string Phrase(const TGroup& AGroup, bool ANamed);
  // Makes APass a group of its own among the open ones.
  void Isolate(int APass);
  // Joins alike neighbours from AFrom on.
  void JoinAlike(std::size_t AFrom);
  // A settled group: joined to the last one when alike, or while that one
  // holds fewer than FPerGroup passes; beyond kSettledGroups, the settled
  // ones merge in pairs and FPerGroup doubles.
  void Keep(const TGroup& AGroup);

  static constexpr std::size_t kSettledGroups = 8;  // even
  std::vector<TGroup> FGroups;                      // the settled ones first
  std::size_t FSettled = 0;
  std::int64_t FPerGroup = 1;
};
