#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/health.h"
#include "platform/little_endian.h"

namespace plat {

namespace {

// A 128-bit counter; one that outgrows 64 bits stays at the top.
std::uint64_t Counter(const unsigned char* AData) {
  if (ReadLittle(AData + 8, 8) != 0) return std::numeric_limits<std::uint64_t>::max();
  return ReadLittle(AData, 8);
}

// 0 K is the drive's way of saying it has no such sensor.
std::optional<int> Kelvin(const unsigned char* AData) {
  const auto Value = static_cast<int>(ReadLittle16(AData));
  if (Value == 0) return std::nullopt;
  return Value - 273;
}

}  // namespace

std::optional<THealthLog> ParseHealthLog(const unsigned char* AData, std::size_t ASize) {
  if (AData == nullptr || ASize < kHealthLogSize) return std::nullopt;
  THealthLog Log;
  Log.CriticalWarning = AData[0];
  Log.CompositeTempC = Kelvin(AData + 1);
  Log.AvailableSpare = AData[3];
  Log.SpareThreshold = AData[4];
  Log.PercentUsed = AData[5];
  Log.DataUnitsRead = Counter(AData + 32);
  Log.DataUnitsWritten = Counter(AData + 48);
  Log.HostWriteCommands = Counter(AData + 80);
  Log.BusyMinutes = Counter(AData + 96);
  Log.PowerOnHours = Counter(AData + 128);
  Log.UnsafeShutdowns = Counter(AData + 144);
  Log.MediaErrors = Counter(AData + 160);
  Log.ErrorLogEntries = Counter(AData + 176);
  Log.WarningTempMinutes = ReadLittle32(AData + 192);
  Log.CriticalTempMinutes = ReadLittle32(AData + 196);
  for (int I = 0; I < 8; ++I) Log.SensorTempC[I] = Kelvin(AData + 200 + 2 * I);
  for (int I = 0; I < 2; ++I) {
    Log.ThermalTransitions[I] = ReadLittle32(AData + 216 + 4 * I);
    Log.ThermalSeconds[I] = ReadLittle32(AData + 224 + 4 * I);
  }
  return Log;
}

std::optional<TEnduranceGroupLog> ParseEnduranceGroupLog(const unsigned char* AData, std::size_t ASize) {
  if (AData == nullptr || ASize < kDriveLogSize) return std::nullopt;
  TEnduranceGroupLog Log;
  Log.DataUnitsWritten = Counter(AData + 64);
  Log.MediaUnitsWritten = Counter(AData + 80);
  return Log;
}

bool IsExtendedLog(const unsigned char* AData, std::size_t ASize) {
  return AData != nullptr && ASize >= kDriveLogSize &&
         std::memcmp(AData + kExtendedLogGuidAt, kExtendedLogGuid, sizeof kExtendedLogGuid) == 0;
}

std::optional<TExtendedLog> ParseExtendedLog(const unsigned char* AData, std::size_t ASize) {
  if (!IsExtendedLog(AData, ASize)) return std::nullopt;
  TExtendedLog Log;
  Log.MediaBytesWritten = Counter(AData);
  return Log;
}

}  // namespace plat
