#include "report/steady_state.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"

namespace {

// Whole percent, rounded half away from zero.
std::string Percent(double AFraction) {
  return std::to_string(std::llround(AFraction * 100)) + "%";
}

std::string WholeMBps(double AMBps) {
  return std::to_string(std::llround(AMBps));
}

// h:mm:ss, the hours always shown.
std::string Clock(double ASeconds) {
  const std::int64_t Seconds = std::llround(std::max(0.0, ASeconds));
  auto Two = [](std::int64_t AValue) { return (AValue < 10 ? "0" : "") + std::to_string(AValue); };
  return std::to_string(Seconds / 3600) + ":" + Two(Seconds / 60 % 60) + ":" + Two(Seconds % 60);
}

std::string RoundSpan(int AFirst, int ALast) {
  return "rounds " + std::to_string(AFirst) + "-" + std::to_string(ALast);
}

}  // namespace

TSteadyState::TWindow TSteadyState::Measure() const {
  // Oldest first: x = 0 .. 4, centred at 2 for the least-squares slope.
  double Sum = 0, Low = FRates[0], High = FRates[0], Weighted = 0;
  for (int X = 0; X < kWindow; ++X) {
    const double Y = FRates[(FRounds + X) % kWindow];
    Sum += Y;
    Low = std::min(Low, Y);
    High = std::max(High, Y);
    Weighted += (X - (kWindow - 1) / 2.0) * Y;
  }
  double Spread = 0;
  for (int X = 0; X < kWindow; ++X) Spread += (X - (kWindow - 1) / 2.0) * (X - (kWindow - 1) / 2.0);
  const double Mean = Sum / kWindow;
  if (!(Mean > 0)) return {0, 0, 0};
  const double Change = Weighted / Spread * (kWindow - 1);
  return {Mean, (High - Low) / Mean, Change / Mean};
}

std::optional<TSteadyEvent> TSteadyState::AddRound(double AMBps, double ASeconds, std::int64_t ABytes) {
  FRates[FRounds % kWindow] = AMBps;
  ++FRounds;
  if (FRounds < kWindow) return std::nullopt;
  const TWindow Window = Measure();
  const bool Within =
      Window.Mean > 0 && Window.Excursion <= kMaxExcursion && std::fabs(Window.Slope) <= kMaxSlope;
  if (Within == FSteady) return std::nullopt;
  FSteady = Within;
  TSteadyEvent Event{Within ? TSteadyKind::skReached : TSteadyKind::skLeft,
                     FRounds,
                     ASeconds,
                     ABytes,
                     FRounds - kWindow + 1,
                     Within ? Window.Mean : FReachedMean,
                     Window.Excursion,
                     Window.Slope,
                     AMBps};
  if (Within) {
    FReachedRound = FRounds;
    FReachedMean = Window.Mean;
    FLeftRound = 0;
  } else {
    FLeftRound = FRounds;
  }
  return Event;
}

std::string TSteadyState::ClosingLine() const {
  if (FRounds < kWindow) return "";
  if (FSteady) return "Steady state: reached at round " + std::to_string(FReachedRound);
  const TWindow Window = Measure();
  const std::string Figures = RoundSpan(FRounds - kWindow + 1, FRounds) + ": excursion " +
                              Percent(Window.Excursion) + ", slope " + Percent(Window.Slope) + ")";
  if (FLeftRound > 0) return "Steady state: left at round " + std::to_string(FLeftRound) + " (" + Figures;
  return "Steady state: not reached (" + Figures;
}

std::string SteadyClosingLine(const TSteadyState& AState, bool AUntilSteady) {
  if (AState.Rounds() >= TSteadyState::kWindow || !AUntilSteady) return AState.ClosingLine();
  return "Steady state: not reached (" + std::to_string(AState.Rounds()) + " of " +
         std::to_string(TSteadyState::kWindow) + " rounds)";
}

std::string SteadyLine(const TSteadyEvent& AEvent) {
  if (AEvent.Kind == TSteadyKind::skLeft)
    return "[STEADY] Left steady state at round " + std::to_string(AEvent.Round) + ": " +
           WholeMBps(AEvent.MeanMBps) + " -> " + WholeMBps(AEvent.RoundMBps) + " MB/s";
  return "[STEADY] Steady state at round " + std::to_string(AEvent.Round) + " (" + Clock(AEvent.Seconds) +
         ", " + FormatGigabytes(AEvent.Bytes) + " GB): " + RoundSpan(AEvent.FirstRound, AEvent.Round) +
         " at " + WholeMBps(AEvent.MeanMBps) + " MB/s, excursion " + Percent(AEvent.Excursion) + ", slope " +
         Percent(AEvent.Slope);
}
