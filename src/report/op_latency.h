// What the run shows of each operation's latency histogram: the closing
// line a person reads and the fixed buckets of the metrics.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/op_histogram.h"

// The metrics' buckets: 50 us to 10 s, each bound the histogram's own edge at
// or below the round figure (less than 0.8% below it), so that every bucket
// counts exactly the values at or below its bound.
inline constexpr std::array<std::int64_t, 17> kPrometheusRoundNs = {
    50000,    100000,    250000,    500000,    1000000,    2500000,    5000000,    10000000,   25000000,
    50000000, 100000000, 250000000, 500000000, 1000000000, 2500000000, 5000000000, 10000000000};
inline constexpr std::array<std::int64_t, kPrometheusRoundNs.size()> kPrometheusBoundsNs = [] {
  std::array<std::int64_t, kPrometheusRoundNs.size()> Bounds{};
  for (std::size_t I = 0; I < Bounds.size(); ++I)
    Bounds[I] = TOpHistogram::EdgeAtOrBelow(kPrometheusRoundNs[I]);
  return Bounds;
}();

// The values at or below each of kPrometheusBoundsNs (cumulative, as le
// buckets count them); the +Inf bucket is the histogram's count.
std::array<std::int64_t, kPrometheusBoundsNs.size()> PrometheusCounts(const TOpHistogram& AHistogram);
// A time in seconds with every digit it has: 49920 ns is "0.00004992".
std::string ExactSeconds(std::int64_t ANs);

// A latency with three significant digits: "840 us" below 1 ms, "4.10 ms"
// below 1 s, "12.3 s" above; below 1 us "0.250 us".
std::string FormatOpTime(std::int64_t ANs, const std::string& ASeparator);
// "Latency trim_truncate: 5120 ops, p50 840 us, p99 4.10 ms, p99.9 9.80 ms,
// p99.99 -, p99.999 -, max 12.3 ms": a percentile shows once the operation
// ran at least PercentileCountNeeded times.
std::string OpLatencyLine(const std::string& AName, const TOpHistogram& AHistogram,
                          const std::string& ASeparator);
// The same with the console's decimal separator.
std::string OpLatencyLine(const std::string& AName, const TOpHistogram& AHistogram);
