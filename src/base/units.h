// The units of every console line and file: GB is 2^30 bytes, MB 2^20.
#pragma once

#include <cstdint>

inline constexpr std::int64_t kGiB = 0x40000000;
inline constexpr std::int64_t kMiB = 0x100000;
inline constexpr double kBytesPerGB = 1073741824.0;
inline constexpr double kBytesPerMB = 1048576.0;
