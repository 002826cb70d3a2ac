// The closing latency summary: exact percentiles of every chunk's latency.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_record.h"

// The nearest-rank percentile APercent of sorted latencies (not empty).
std::int32_t Percentile(const std::vector<std::int32_t>& ASorted, double APercent);
// The summary lines for the chunks and events of a run.
std::vector<std::string> LatencyStatsLines(const std::vector<TChunkRecord>& AChunks,
                                           const std::vector<TChartEvent>& AEvents);
