// When a wait counts as a stall: the thresholds of the [STALL] lines, the
// tallies and the reports, shared by the layers that print and count them.
#pragma once

#include <cstdint>

// A chunk's write or read that took longer than this.
inline constexpr std::int32_t kStallThresholdMs = 1000;
// The stall monitor's probe of probe.tmp that took longer than this.
inline constexpr std::int64_t kProbeStallThresholdMs = 500;
