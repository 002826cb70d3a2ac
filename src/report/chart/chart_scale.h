// The chart's value axes: where the ticks go and where a value lands
// between the ends of an axis.
#pragma once

#include <cstdint>
#include <vector>

struct TScale {
  bool Log = false;
  double Low = 0;
  double High = 1;
  std::vector<double> Ticks;

  // Where AValue sits from Low (0) to High (1), kept inside the axis.
  double Fraction(double AValue) const;
};

// A step of 1, 2, 2.5 or 5 times a power of ten that splits ARange into at
// most AMaxParts parts.
double TickStep(double ARange, int AMaxParts);
// The nearest of 1, 2 or 5 times a power of ten at or above AValue (AUp), or
// at or below it.
double Round125(double AValue, bool AUp);
// From 0 to AHigh with a tick every AStep.
TScale LinearScale(double AHigh, double AStep);
// The run's own chunks, up to the slowest: linear from 0, or logarithmic
// when a few stalls would otherwise flatten every ordinary chunk onto the
// axis. The stall line is on it only when a chunk came near it.
TScale LatencyScale(std::int32_t AMinMs, std::int32_t AMedianMs, std::int32_t AMaxMs);
// On a linear latency axis the throughput ticks share its grid lines.
TScale ThroughputScale(std::int32_t AMaxMBps, const TScale& ALatency);
