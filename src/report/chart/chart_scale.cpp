#include "report/chart/chart_scale.h"

#include <algorithm>
#include <cmath>

double TScale::Fraction(double AValue) const {
  double Result;
  if (Log)
    Result = std::log10(std::max(AValue, Low) / Low) / std::log10(High / Low);
  else
    Result = (AValue - Low) / (High - Low);
  return std::clamp(Result, 0.0, 1.0);
}

double TickStep(double ARange, int AMaxParts) {
  const double Raw = ARange / AMaxParts;
  const double Power = std::pow(10.0, std::floor(std::log10(Raw)));
  for (double Mantissa : {1.0, 2.0, 2.5, 5.0})
    if (Mantissa * Power >= Raw * (1 - 1e-9)) return Mantissa * Power;
  return 10 * Power;
}

double Round125(double AValue, bool AUp) {
  const double Power = std::pow(10.0, std::floor(std::log10(AValue)));
  const double Mantissas[] = {1, 2, 5, 10};
  if (AUp) {
    for (double Mantissa : Mantissas)
      if (Mantissa * Power >= AValue * (1 - 1e-9)) return Mantissa * Power;
    return 10 * Power;
  }
  for (int I = 3; I >= 0; --I)
    if (Mantissas[I] * Power <= AValue * (1 + 1e-9)) return Mantissas[I] * Power;
  return Power;
}

TScale LinearScale(double AHigh, double AStep) {
  TScale Scale;
  Scale.High = AHigh;
  // Rounded, so that 0.3 / 0.1 still makes three parts.
  const int Parts = static_cast<int>(std::lround(AHigh / AStep));
  for (int I = 0; I <= Parts; ++I) Scale.Ticks.push_back(I * AStep);
  return Scale;
}

TScale LatencyScale(std::int32_t AMinMs, std::int32_t AMedianMs, std::int32_t AMaxMs) {
  if (AMaxMs > 20.0 * std::max(AMedianMs, 1)) {
    TScale Scale;
    Scale.Log = true;
    Scale.Low = Round125(std::clamp(static_cast<double>(AMinMs), 1.0, 500.0), false);
    Scale.High = Round125(AMaxMs * 1.05, true);
    // Over many decades only the powers of ten, or the labels would touch.
    const bool Dense = Scale.High / Scale.Low <= 5000;
    for (double Power = std::pow(10.0, std::floor(std::log10(Scale.Low) + 1e-9)); Power <= Scale.High * 1.001;
         Power *= 10)
      for (double Mantissa : {1.0, 2.0, 5.0}) {
        const double Value = Power * Mantissa;
        const bool Edge = std::fabs(Value / Scale.Low - 1) < 1e-6 || std::fabs(Value / Scale.High - 1) < 1e-6;
        if (Value >= Scale.Low * 0.999 && Value <= Scale.High * 1.001 && (Dense || Mantissa == 1 || Edge))
          Scale.Ticks.push_back(Value);
      }
    return Scale;
  }
  const double Top = std::max(AMaxMs * 1.05, 10.0);
  const double Step = TickStep(Top, 8);
  return LinearScale(std::ceil(Top / Step - 1e-9) * Step, Step);
}

TScale ThroughputScale(std::int32_t AMaxMBps, const TScale& ALatency) {
  const double Top = AMaxMBps > 0 ? AMaxMBps * 1.05 : 100.0;
  if (ALatency.Log) {
    const double Step = TickStep(Top, 6);
    return LinearScale(std::ceil(Top / Step - 1e-9) * Step, Step);
  }
  // As many parts as the latency axis, with a step from a finer series
  // than 1-2-5, so that the top stays close to the data.
  const double Parts = static_cast<double>(ALatency.Ticks.size() - 1);
  const double Raw = Top / Parts;
  const double Power = std::pow(10.0, std::floor(std::log10(Raw)));
  double Step = 10 * Power;
  for (double Mantissa : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0})
    if (Mantissa * Power >= Raw * (1 - 1e-9)) {
      Step = Mantissa * Power;
      break;
    }
  return LinearScale(Step * Parts, Step);
}
