// TEMPORARY STAND-IN, TO BE DELETED AT THE MERGE: the shared parser
// plat::ParseHealthLog lives in src/platform/health_log.cpp, built on another
// branch. This minimal one only lets the Windows build link meanwhile.
#include "platform/health.h"

namespace plat {

std::optional<THealthLog> ParseHealthLog(const unsigned char* AData, std::size_t ASize) {
  if (AData == nullptr || ASize < kHealthLogSize) return std::nullopt;
  THealthLog Log;
  Log.CriticalWarning = AData[0];
  const int Kelvin = AData[1] | AData[2] << 8;
  if (Kelvin != 0) Log.CompositeTempC = Kelvin - 273;
  Log.AvailableSpare = AData[3];
  Log.SpareThreshold = AData[4];
  Log.PercentUsed = AData[5];
  return Log;
}

}  // namespace plat
