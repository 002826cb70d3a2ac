// Steady state as the performance test practice defines it, over the last five
// measurement rounds: the largest minus the smallest round within 20% of their
// mean, and the least-squares line through them changing by at most 10% of
// that mean from the window's first round to its last (its slope per round
// times four). Fed one round at a time, in constant work and memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class TSteadyKind { skReached, skLeft };

struct TSteadyEvent {
  TSteadyKind Kind;
  int Round;           // from 1
  double Seconds;      // writing time at the round's end
  std::int64_t Bytes;  // the run's bytes at the round's end
  // The window when reached; when left, MeanMBps is the mean it was reached
  // at and RoundMBps the round that left it.
  int FirstRound;
  double MeanMBps;
  double Excursion;  // (max - min) / mean
  double Slope;      // the fitted line's change across the window / mean, signed
  double RoundMBps;
};

class TSteadyState {
 public:
  static constexpr int kWindow = 5;
  static constexpr double kMaxExcursion = 0.20;
  static constexpr double kMaxSlope = 0.10;

  // One round's MB/s, with the writing time and the run's bytes at its end.
  std::optional<TSteadyEvent> AddRound(double AMBps, double ASeconds, std::int64_t ABytes);
  bool Steady() const { return FSteady; }
  int Rounds() const { return FRounds; }
  // The round it was last reached at, 0: never; the round it was left at
  // since, 0: not left.
  int ReachedRound() const { return FReachedRound; }
  int LeftRound() const { return FLeftRound; }
  // "Steady state: reached at round 7", "Steady state: not reached (rounds
  // 8-12: excursion 34%, slope 12%)", or "Steady state: left at round 15
  // (...)" when it was lost and not regained; empty before five rounds.
  std::string ClosingLine() const;

 private:
  struct TWindow {
    double Mean;
    double Excursion;
    double Slope;
  };
  TWindow Measure() const;

  double FRates[kWindow] = {};  // a ring, the oldest at FRounds % kWindow
  int FRounds = 0;
  bool FSteady = false;
  int FReachedRound = 0;
  double FReachedMean = 0;
  int FLeftRound = 0;  // 0: not left since it was last reached
};

// The closing line of a run: ClosingLine(), and for a run that was to go on
// until steady (AUntilSteady) but ended before five rounds, "Steady state: not
// reached (3 of 5 rounds)"; empty when there is nothing to say.
std::string SteadyClosingLine(const TSteadyState& AState, bool AUntilSteady);

// "[STEADY] Steady state at round 7 (0:07:00, 412.00 GB): rounds 3-7 within
// 14% of 1020 MB/s, slope 4%", "[STEADY] Left steady state at round 15: 1020
// -> 610 MB/s".
std::string SteadyLine(const TSteadyEvent& AEvent);
