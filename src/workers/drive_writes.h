// What the drive itself counted between two readings of its write counters:
// the host's writes from the health log, and the media's writes with the
// write amplification from the extended log or the endurance group log.
// A figure the counters cannot vouch for is left out with its reason.
#pragma once

#include <cstdint>
#include <string>

#include "platform/health.h"

enum class TMediaLog { mlNone, mlExtended, mlEnduranceGroup };

// "extended log", "endurance group log"; "" for mlNone.
const char* MediaLogName(TMediaLog ALog);

// The endurance group log counts in 10^9 bytes, rounded up: fewer host units
// than this between two readings say too little about the ratio.
inline constexpr std::uint64_t kFewestGroupUnits = 10;

struct TDriveWrites {
  bool HostGiven = false;
  std::int64_t HostBytes = 0;  // data units x 512,000
  std::uint64_t Commands = 0;
  std::uint64_t BusyMinutes = 0;
  std::string HostReason;  // why the host's figures are not given

  TMediaLog Source = TMediaLog::mlNone;  // mlNone: no media figures, MediaReason says why
  std::int64_t MediaBytes = 0;
  double Amplification = 0;  // media bytes over host bytes, as the source log counts both
  std::string MediaReason;
  bool DriveKeepsNeither = false;  // the reason is the drive's: neither log is there
};

// The figures from AStart to AEnd.
TDriveWrites DriveWrites(const plat::TWriteCounters& AStart, const plat::TWriteCounters& AEnd);
