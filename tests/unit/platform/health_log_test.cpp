#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/health.h"

namespace {

// A value of AWidth bytes, little-endian, at AOffset of the log.
struct TPut {
  std::size_t Offset;
  std::uint64_t Value;
  std::size_t Width;
};

struct TLogCase {
  const char* Name;
  std::vector<TPut> Puts;
  const char* Expected;  // every field, as Describe writes it
};

std::string Temp(const std::optional<int>& AValue) {
  return AValue ? std::to_string(*AValue) : "-";
}

std::string Describe(const plat::THealthLog& ALog) {
  std::ostringstream Out;
  Out << "warn " << int(ALog.CriticalWarning) << " temp " << Temp(ALog.CompositeTempC) << " spare "
      << int(ALog.AvailableSpare) << "/" << int(ALog.SpareThreshold) << " used " << int(ALog.PercentUsed)
      << " units " << ALog.DataUnitsRead << "/" << ALog.DataUnitsWritten << " hours " << ALog.PowerOnHours
      << " unsafe " << ALog.UnsafeShutdowns << " media " << ALog.MediaErrors << " errlog "
      << ALog.ErrorLogEntries << " minutes " << ALog.WarningTempMinutes << "/" << ALog.CriticalTempMinutes
      << " sensors";
  for (const auto& Sensor : ALog.SensorTempC) Out << " " << Temp(Sensor);
  Out << " thermal " << ALog.ThermalTransitions[0] << "/" << ALog.ThermalTransitions[1] << " "
      << ALog.ThermalSeconds[0] << "/" << ALog.ThermalSeconds[1];
  return Out.str();
}

class HealthLogTest : public testing::TestWithParam<TLogCase> {};

TEST_P(HealthLogTest, ReadsEachFieldAtItsOffset) {
  std::vector<unsigned char> Log(plat::kHealthLogSize, 0);
  for (const TPut& Put : GetParam().Puts)
    for (std::size_t I = 0; I < Put.Width; ++I) Log[Put.Offset + I] = (Put.Value >> (8 * I)) & 0xFF;
  const auto Parsed = plat::ParseHealthLog(Log.data(), Log.size());
  ASSERT_TRUE(Parsed.has_value());
  EXPECT_EQ(Describe(*Parsed), GetParam().Expected);
}

constexpr std::uint64_t kMax = UINT64_MAX;

INSTANTIATE_TEST_SUITE_P(
    Table, HealthLogTest,
    testing::Values(
        TLogCase{"Empty",
                 {},
                 "warn 0 temp - spare 0/0 used 0 units 0/0 hours 0 unsafe 0 media 0 errlog 0 minutes 0/0 "
                 "sensors - - - - - - - - thermal 0/0 0/0"},
        // Every field a value of its own; the host commands, busy time and
        // power cycles between them must not leak into their neighbours.
        TLogCase{
            "EveryField",
            {{0, 0x05, 1},         {1, 310, 2},    {3, 97, 1},
             {4, 10, 1},           {5, 104, 1},    {32, 0x0102030405060708, 8},
             {48, 1000, 8},        {64, kMax, 8},  {80, kMax, 8},
             {96, kMax, 8},        {112, kMax, 8}, {128, 5000, 8},
             {144, 7, 8},          {160, 2, 8},    {176, 9, 8},
             {192, 0x11223344, 4}, {196, 5, 4},    {200, 300, 2},
             {204, 273, 2},        {214, 250, 2},  {216, 1, 4},
             {220, 2, 4},          {224, 30, 4},   {228, 0x80000000, 4}},
            "warn 5 temp 37 spare 97/10 used 104 units 72623859790382856/1000 hours 5000 unsafe 7 media 2 "
            "errlog 9 minutes 287454020/5 sensors 27 - 0 - - - - -23 thermal 1/2 30/2147483648"},
        TLogCase{
            "CountersOutgrowSixtyFourBits",
            {{48, 1, 8}, {56, 1, 1}, {160, 3, 8}, {175, 0x80, 1}, {128, kMax, 8}},
            "warn 0 temp - spare 0/0 used 0 units 0/18446744073709551615 hours 18446744073709551615 "
            "unsafe 0 media 18446744073709551615 errlog 0 minutes 0/0 sensors - - - - - - - - thermal 0/0 "
            "0/0"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(HealthLogShortTest, AShortBufferGivesNothing) {
  const std::vector<unsigned char> Log(plat::kHealthLogSize - 1, 0);
  EXPECT_FALSE(plat::ParseHealthLog(Log.data(), Log.size()).has_value());
  EXPECT_FALSE(plat::ParseHealthLog(nullptr, 0).has_value());
}

}  // namespace
