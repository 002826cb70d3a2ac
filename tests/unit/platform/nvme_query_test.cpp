#include "platform/win32/nvme_query.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using TBytes = std::vector<unsigned char>;

std::uint32_t U32At(const unsigned char* AAt) {
  return AAt[0] | AAt[1] << 8 | AAt[2] << 16 | static_cast<std::uint32_t>(AAt[3]) << 24;
}

void Put32(TBytes& ABytes, std::size_t AAt, std::uint32_t AValue) {
  for (int I = 0; I < 4; ++I) ABytes[AAt + I] = static_cast<unsigned char>(AValue >> (8 * I));
}

void Put16(TBytes& ABytes, std::size_t AAt, int AValue) {
  ABytes[AAt] = static_cast<unsigned char>(AValue);
  ABytes[AAt + 1] = static_cast<unsigned char>(AValue >> 8);
}

void PutText(TBytes& ABytes, std::size_t AAt, const std::string& AText) {
  for (std::size_t I = 0; I < AText.size(); ++I) ABytes[AAt + I] = static_cast<unsigned char>(AText[I]);
}

TEST(HealthLogQueryTest, AsksTheNvmeHealthPageIntoRoomBehindTheRequest) {
  const plat::TLogQuery Query = plat::HealthLogQuery();
  ASSERT_EQ(Query.size(), 560u);
  // PropertyId, QueryType, then STORAGE_PROTOCOL_SPECIFIC_DATA.
  const std::uint32_t Expected[] = {50, 0, 3, 2, 2, 0, 40, 512};
  for (std::size_t I = 0; I < std::size(Expected); ++I)
    EXPECT_EQ(U32At(Query.data() + 4 * I), Expected[I]) << "field " << I;
  for (std::size_t I = 4 * std::size(Expected); I < Query.size(); ++I) ASSERT_EQ(Query[I], 0) << "byte " << I;
}

TEST(HealthLogQueryTest, AsksOtherLogsWithTheirLogSpecificIdentifier) {
  // The endurance group log of group 1, and the extended log with no identifier.
  for (const auto& [Log, Lsi] : {std::pair{0x09u, 1u}, std::pair{0xC0u, 0u}}) {
    const plat::TLogQuery Query = plat::LogPageQuery(Log, Lsi);
    // PropertyId, QueryType, then STORAGE_PROTOCOL_SPECIFIC_DATA up to SubValue3.
    const std::uint32_t Expected[] = {50, 0, 3, 2, Log, 0, 40, 512, 0, 0, Lsi};
    for (std::size_t I = 0; I < std::size(Expected); ++I)
      EXPECT_EQ(U32At(Query.data() + 4 * I), Expected[I]) << "log " << Log << ", field " << I;
    for (std::size_t I = 4 * std::size(Expected); I < Query.size(); ++I)
      ASSERT_EQ(Query[I], 0) << "byte " << I;
  }
}

// A STORAGE_PROTOCOL_DATA_DESCRIPTOR answer, its log marked byte by byte.
struct TLogCase {
  const char* Name;
  std::uint32_t Version = 48;
  std::uint32_t Size = 48;
  std::uint32_t Offset = 40;
  std::uint32_t Length = 512;
  std::size_t Returned = 560;
  std::string Problem;  // empty: the log is found at 8 + Offset
};

void PrintTo(const TLogCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class CheckLogAnswerTest : public testing::TestWithParam<TLogCase> {};

TEST_P(CheckLogAnswerTest, TrustsOnlyAnAnswerThatHoldsTheWholeLog) {
  const TLogCase& Case = GetParam();
  TBytes Answer(1024);
  Put32(Answer, 0, Case.Version);
  Put32(Answer, 4, Case.Size);
  Put32(Answer, 8, 3);
  Put32(Answer, 8 + 16, Case.Offset);
  Put32(Answer, 8 + 20, Case.Length);
  for (std::size_t I = 48; I < Answer.size(); ++I) Answer[I] = static_cast<unsigned char>(I);
  const plat::TLogAnswer Result = plat::CheckLogAnswer(Answer.data(), Case.Returned);
  EXPECT_EQ(Result.Problem, Case.Problem);
  if (Case.Problem.empty()) {
    EXPECT_EQ(Result.Log, Answer.data() + 8 + Case.Offset);
  } else {
    EXPECT_EQ(Result.Log, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckLogAnswerTest,
    testing::Values(
        TLogCase{"Good"}, TLogCase{.Name = "LogFurtherIn", .Offset = 104, .Returned = 624},
        TLogCase{.Name = "LongerLogThanAsked", .Length = 520, .Returned = 568},
        TLogCase{.Name = "WrongVersion", .Version = 40, .Problem = "a descriptor of version 40, size 48"},
        TLogCase{.Name = "WrongSize", .Size = 560, .Problem = "a descriptor of version 48, size 560"},
        TLogCase{.Name = "ShortLog", .Length = 256, .Problem = "a log of 256 bytes"},
        TLogCase{.Name = "OffsetPastTheEnd",
                 .Offset = 600,
                 .Problem = "a log of 512 bytes at offset 600 in an answer of 560 bytes"},
        TLogCase{.Name = "LengthPastTheEnd",
                 .Length = 4096,
                 .Problem = "a log of 4096 bytes at offset 40 in an answer of 560 bytes"},
        TLogCase{.Name = "OffsetThatWraps",
                 .Offset = 0xFFFFFFF0u,
                 .Problem = "a log of 512 bytes at offset 4294967280 in an answer of 560 bytes"},
        TLogCase{.Name = "OffsetIntoTheHeader",
                 .Offset = 0,
                 .Problem = "a log of 512 bytes at offset 0 in an answer of 560 bytes"},
        TLogCase{.Name = "AnswerCutInTheLog",
                 .Returned = 559,
                 .Problem = "a log of 512 bytes at offset 40 in an answer of 559 bytes"},
        TLogCase{.Name = "ShortAnswer", .Returned = 47, .Problem = "an answer of 47 bytes"},
        TLogCase{.Name = "NoAnswer", .Returned = 0, .Problem = "an answer of 0 bytes"}),
    [](const testing::TestParamInfo<TLogCase>& AInfo) { return std::string(AInfo.param.Name); });

// A STORAGE_DEVICE_DESCRIPTOR of 128 bytes with its strings where the case puts them.
struct TDeviceCase {
  const char* Name;
  std::uint32_t ProductAt = 0;
  std::uint32_t SerialAt = 0;
  std::size_t Returned = 128;
  bool Read = true;
  std::string Model;
  std::string Serial;
};

void PrintTo(const TDeviceCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class ReadDeviceDescriptorTest : public testing::TestWithParam<TDeviceCase> {};

TEST_P(ReadDeviceDescriptorTest, ReadsBusModelAndSerial) {
  const TDeviceCase& Case = GetParam();
  TBytes Answer(128, 0);
  Put32(Answer, 0, 40);
  Put32(Answer, 4, 128);
  Put32(Answer, 12, 0);  // no vendor id: the model is the product id alone
  Put32(Answer, 16, Case.ProductAt);
  Put32(Answer, 20, 0);
  Put32(Answer, 24, Case.SerialAt);
  Put32(Answer, 28, 0x11);
  PutText(Answer, 40, "Samsung SSD 980 PRO 1TB         ");
  PutText(Answer, 80, "  S5GXNF0R123456  ");
  PutText(Answer, 118, "ABCDEFGHIJ");  // runs to the answer's end
  const plat::TDeviceFacts Facts = plat::ReadDeviceDescriptor(Answer.data(), Case.Returned);
  EXPECT_EQ(Facts.Read, Case.Read);
  EXPECT_EQ(Facts.BusType, Case.Read ? 0x11u : 0u);
  EXPECT_EQ(Facts.Model, Case.Model);
  EXPECT_EQ(Facts.Serial, Case.Serial);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadDeviceDescriptorTest,
    testing::Values(TDeviceCase{"NoStrings"},
                    TDeviceCase{"ModelAndSerial", 40, 80, 128, true, "Samsung SSD 980 PRO 1TB",
                                "S5GXNF0R123456"},
                    TDeviceCase{"StringPastTheAnswer", 40, 80, 80, true, "Samsung SSD 980 PRO 1TB", ""},
                    TDeviceCase{"StringToTheEnd", 118, 0, 128, true, "ABCDEFGHIJ", ""},
                    TDeviceCase{"StringCutByTheAnswer", 118, 0, 122, true, "ABCD", ""},
                    TDeviceCase{"BusTypeOnly", 40, 80, 32, true, "", ""},
                    TDeviceCase{"ShortAnswer", 40, 80, 31, false, "", ""}),
    [](const testing::TestParamInfo<TDeviceCase>& AInfo) { return std::string(AInfo.param.Name); });

// A STORAGE_TEMPERATURE_DATA_DESCRIPTOR: the sensors as (index, temperature).
struct TTemperatureCase {
  const char* Name;
  int Critical = 0;
  int Warning = 0;
  std::vector<std::pair<int, int>> Sensors;
  int CountSaid = -1;  // the InfoCount field where it differs from the sensors given
  bool Read = true;
  std::optional<int> TempC;
  std::optional<int> WarningTempC;
  std::optional<int> CriticalTempC;
  std::size_t Returned = 0;  // 0: the header and the sensors
};

void PrintTo(const TTemperatureCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class ReadTemperatureDescriptorTest : public testing::TestWithParam<TTemperatureCase> {};

TEST_P(ReadTemperatureDescriptorTest, ReadsTheCompositeAndTheThresholds) {
  const TTemperatureCase& Case = GetParam();
  TBytes Answer(24 + 16 * Case.Sensors.size() + 64, 0xEE);
  const std::size_t Size = 24 + 16 * Case.Sensors.size();
  Put32(Answer, 0, 24 + 16);
  Put32(Answer, 4, static_cast<std::uint32_t>(Size));
  Put16(Answer, 8, Case.Critical);
  Put16(Answer, 10, Case.Warning);
  Put16(Answer, 12, Case.CountSaid >= 0 ? Case.CountSaid : static_cast<int>(Case.Sensors.size()));
  for (std::size_t I = 0; I < Case.Sensors.size(); ++I) {
    Put16(Answer, 24 + 16 * I, Case.Sensors[I].first);
    Put16(Answer, 24 + 16 * I + 2, Case.Sensors[I].second);
  }
  const plat::TTemperatureFacts Facts =
      plat::ReadTemperatureDescriptor(Answer.data(), Case.Returned != 0 ? Case.Returned : Size);
  EXPECT_EQ(Facts.Read, Case.Read);
  EXPECT_EQ(Facts.TempC, Case.TempC);
  EXPECT_EQ(Facts.WarningTempC, Case.WarningTempC);
  EXPECT_EQ(Facts.CriticalTempC, Case.CriticalTempC);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadTemperatureDescriptorTest,
    testing::Values(
        TTemperatureCase{
            .Name = "NoSensors", .Critical = 85, .Warning = 75, .WarningTempC = 75, .CriticalTempC = 85},
        TTemperatureCase{.Name = "NoThresholds", .Sensors = {{0, 41}}, .TempC = 41},
        TTemperatureCase{.Name = "TwoSensors",
                         .Critical = 84,
                         .Warning = 82,
                         .Sensors = {{0, 41}, {1, 55}},
                         .TempC = 41,
                         .WarningTempC = 82,
                         .CriticalTempC = 84},
        TTemperatureCase{.Name = "CompositeSecond", .Sensors = {{1, 55}, {0, 38}}, .TempC = 38},
        TTemperatureCase{.Name = "NoComposite", .Sensors = {{2, 47}, {3, 49}}, .TempC = 47},
        TTemperatureCase{.Name = "BelowFreezing", .Sensors = {{0, -5}}, .TempC = -5},
        TTemperatureCase{.Name = "ZeroKelvin", .Critical = -273, .Warning = -273, .Sensors = {{0, -273}}},
        TTemperatureCase{.Name = "CountPastTheAnswer", .Sensors = {{1, 52}}, .CountSaid = 3, .TempC = 52},
        TTemperatureCase{.Name = "SensorCutByTheAnswer", .Sensors = {{0, 40}}, .Returned = 39},
        TTemperatureCase{
            .Name = "ShortAnswer", .Critical = 85, .Sensors = {{0, 40}}, .Read = false, .Returned = 23}),
    [](const testing::TestParamInfo<TTemperatureCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
