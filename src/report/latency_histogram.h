// Every chunk's latency as a count per whole millisecond: exact percentiles
// of any number of chunks in the memory of the distinct latencies seen.
#pragma once

#include <cstdint>
#include <map>

class TLatencyHistogram {
 public:
  void Add(std::int32_t AMs, std::int64_t ACount = 1);

  std::int64_t Count() const { return FCount; }
  bool Empty() const { return FCount == 0; }
  // The AIndex-th smallest latency, from 0 (below Count()).
  std::int32_t Nth(std::int64_t AIndex) const;
  // The nearest-rank percentile APercent: the smallest latency with at least
  // APercent of the chunks at or below it (not empty).
  std::int32_t Percentile(double APercent) const;
  std::int32_t Lowest() const { return FCounts.begin()->first; }    // not empty
  std::int32_t Highest() const { return FCounts.rbegin()->first; }  // not empty
  // The chunks above AMs, and their latencies added up.
  std::int64_t CountAbove(std::int32_t AMs) const;
  std::int64_t TotalAbove(std::int32_t AMs) const;

 private:
  std::map<std::int32_t, std::int64_t> FCounts;
  std::int64_t FCount = 0;
};
