#include "base/number.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct TNumberCase {
  std::string Text;
  std::optional<std::int64_t> Value;
};

class ReadInt64Test : public testing::TestWithParam<TNumberCase> {};

TEST_P(ReadInt64Test, ReadsTheNumberForms) {
  std::int64_t Value = 12345;
  const bool Ok = ReadInt64(GetParam().Text, Value);
  ASSERT_EQ(Ok, GetParam().Value.has_value()) << GetParam().Text;
  if (Ok) {
    EXPECT_EQ(Value, *GetParam().Value);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadInt64Test,
                         testing::Values(TNumberCase{"0", 0}, TNumberCase{"-5", -5}, TNumberCase{"+7", 7},
                                         TNumberCase{"   12", 12}, TNumberCase{"$40000000", 1073741824},
                                         TNumberCase{"x10", 16}, TNumberCase{"X10", 16},
                                         TNumberCase{"0x1f", 31}, TNumberCase{"0X1F", 31},
                                         TNumberCase{"-$10", -16}, TNumberCase{"$FFFFFFFFFFFFFFFF", -1},
                                         TNumberCase{"$00000000000000000001", 1},
                                         TNumberCase{"$10000000000000000", std::nullopt},
                                         TNumberCase{"9223372036854775807", INT64_MAX},
                                         TNumberCase{"-9223372036854775808", INT64_MIN},
                                         TNumberCase{"9223372036854775808", std::nullopt},
                                         TNumberCase{"-9223372036854775809", std::nullopt},
                                         TNumberCase{"50GB", std::nullopt}, TNumberCase{"1e9", std::nullopt},
                                         TNumberCase{"12 ", std::nullopt}, TNumberCase{"0x", std::nullopt},
                                         TNumberCase{"", std::nullopt}, TNumberCase{"-", std::nullopt},
                                         TNumberCase{"$", std::nullopt}, TNumberCase{"\t5", std::nullopt},
                                         TNumberCase{"--5", std::nullopt}, TNumberCase{"0xg", std::nullopt}));

class ReadSizeTest : public testing::TestWithParam<TNumberCase> {};

TEST_P(ReadSizeTest, TakesBinarySuffixesOnDecimalNumbers) {
  std::int64_t Value = 12345;
  const bool Ok = ReadSize(GetParam().Text, Value);
  ASSERT_EQ(Ok, GetParam().Value.has_value()) << GetParam().Text;
  if (Ok) {
    EXPECT_EQ(Value, *GetParam().Value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadSizeTest,
    testing::Values(TNumberCase{"50GB", 50LL << 30}, TNumberCase{"50gb", 50LL << 30}, TNumberCase{"1k", 1024},
                    TNumberCase{"2Mb", 2LL << 20}, TNumberCase{"1T", 1LL << 40}, TNumberCase{"-5K", -5120},
                    TNumberCase{"  3G", 3LL << 30}, TNumberCase{"1073741824", 1073741824},
                    TNumberCase{"$10", 16}, TNumberCase{"8388607T", 8388607LL << 40},
                    TNumberCase{"8388608T", std::nullopt}, TNumberCase{"GB", std::nullopt},
                    TNumberCase{"0x10K", std::nullopt}, TNumberCase{"$10K", std::nullopt},
                    TNumberCase{"1.5G", std::nullopt}, TNumberCase{"5B", std::nullopt},
                    TNumberCase{"5 GB", std::nullopt}, TNumberCase{"5GBB", std::nullopt},
                    // The binary prefixes' own names, any case.
                    TNumberCase{"4GiB", 4LL << 30}, TNumberCase{"1kib", 1024}, TNumberCase{"2MIB", 2LL << 20},
                    TNumberCase{"1TiB", 1LL << 40}, TNumberCase{"-5KiB", -5120},
                    TNumberCase{"8388608TiB", std::nullopt}, TNumberCase{"GiB", std::nullopt},
                    TNumberCase{"5iB", std::nullopt}, TNumberCase{"5Gi", std::nullopt},
                    TNumberCase{"5GiBB", std::nullopt}, TNumberCase{"5 GiB", std::nullopt},
                    TNumberCase{"1.5GiB", std::nullopt}, TNumberCase{"$10KiB", std::nullopt},
                    TNumberCase{"5GBiB", std::nullopt}));

class ReadDurationTest : public testing::TestWithParam<TNumberCase> {};

TEST_P(ReadDurationTest, TakesSecondsMinutesHoursAndDays) {
  std::int64_t Value = 12345;
  const bool Ok = ReadDuration(GetParam().Text, Value);
  ASSERT_EQ(Ok, GetParam().Value.has_value()) << GetParam().Text;
  if (Ok) {
    EXPECT_EQ(Value, *GetParam().Value);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadDurationTest,
                         testing::Values(TNumberCase{"90", 90}, TNumberCase{"90s", 90},
                                         TNumberCase{"30m", 1800}, TNumberCase{"8H", 28800},
                                         TNumberCase{"2d", 172800}, TNumberCase{"0", 0}, TNumberCase{"0s", 0},
                                         TNumberCase{"106751991167300d", 106751991167300LL * 86400},
                                         TNumberCase{"106751991167301d", std::nullopt},
                                         TNumberCase{"", std::nullopt}, TNumberCase{"s", std::nullopt},
                                         TNumberCase{"-5", std::nullopt}, TNumberCase{"+5", std::nullopt},
                                         TNumberCase{"1.5h", 5400}, TNumberCase{" 5m", std::nullopt},
                                         TNumberCase{"5 m", std::nullopt}, TNumberCase{"5ms", std::nullopt},
                                         TNumberCase{"$10", std::nullopt}, TNumberCase{"1w", std::nullopt},
                                         TNumberCase{"1M", 60}, TNumberCase{"007m", 420}));

// The forms people write times in: units largest first, a decimal of one
// unit in whole seconds, and h:mm:ss.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadDurationTest,
    testing::Values(TNumberCase{"1h30m", 5400}, TNumberCase{"2d12h", 216000}, TNumberCase{"1D2H3M4S", 93784},
                    TNumberCase{"1d30s", 86430}, TNumberCase{"1h90m", 9000}, TNumberCase{"0h0m0s", 0},
                    TNumberCase{"106751991167300d15h30m7s", INT64_MAX},
                    TNumberCase{"106751991167300d15h30m8s", std::nullopt}, TNumberCase{"30m1h", std::nullopt},
                    TNumberCase{"1h1h", std::nullopt}, TNumberCase{"1m1m", std::nullopt},
                    TNumberCase{"1h30", std::nullopt}, TNumberCase{"h30m", std::nullopt},
                    TNumberCase{"1hm", std::nullopt}, TNumberCase{"1h 30m", std::nullopt},
                    TNumberCase{"1h30m ", std::nullopt}, TNumberCase{"1h-30m", std::nullopt},
                    TNumberCase{"1h30ms", std::nullopt},
                    // A decimal: whole seconds only.
                    TNumberCase{"1.5H", 5400}, TNumberCase{"0.5m", 30}, TNumberCase{"1.25m", 75},
                    TNumberCase{"0.5d", 43200}, TNumberCase{"2.0s", 2}, TNumberCase{"1.50h", 5400},
                    TNumberCase{"90.0", 90}, TNumberCase{"0.0078125d", 675},
                    TNumberCase{"1.000000000000000000000000h", 3600},
                    TNumberCase{"106751991167300.5d", 9223372036854763200LL},
                    TNumberCase{"106751991167301.5d", std::nullopt}, TNumberCase{"0.5s", std::nullopt},
                    TNumberCase{"1.5s", std::nullopt}, TNumberCase{"1.5", std::nullopt},
                    TNumberCase{"0.001m", std::nullopt}, TNumberCase{"0.00078125h", std::nullopt},
                    TNumberCase{".5h", std::nullopt}, TNumberCase{"1.h", std::nullopt},
                    TNumberCase{"1..5h", std::nullopt}, TNumberCase{"1.5.5h", std::nullopt},
                    TNumberCase{"1.5h30m", std::nullopt}, TNumberCase{"1h0.5m", std::nullopt},
                    TNumberCase{"1,5h", std::nullopt}, TNumberCase{"-1.5h", std::nullopt},
                    TNumberCase{"1.5e1s", std::nullopt},
                    // h:mm:ss, three fields, the minutes and seconds two digits below 60.
                    TNumberCase{"01:30:00", 5400}, TNumberCase{"1:30:00", 5400}, TNumberCase{"0:00:00", 0},
                    TNumberCase{"100:00:01", 360001}, TNumberCase{"0:59:59", 3599},
                    TNumberCase{"2562047788015215:30:07", INT64_MAX},
                    TNumberCase{"2562047788015215:30:08", std::nullopt}, TNumberCase{"1:60:00", std::nullopt},
                    TNumberCase{"1:00:60", std::nullopt}, TNumberCase{"1:5:00", std::nullopt},
                    TNumberCase{"1:030:00", std::nullopt}, TNumberCase{"1:30:0", std::nullopt},
                    TNumberCase{"1:30", std::nullopt}, TNumberCase{"1:30:00:00", std::nullopt},
                    TNumberCase{":30:00", std::nullopt}, TNumberCase{"1:30:00s", std::nullopt},
                    TNumberCase{"-1:30:00", std::nullopt}, TNumberCase{"1:3a:00", std::nullopt},
                    TNumberCase{"1::3000", std::nullopt}, TNumberCase{"1:30:00.5", std::nullopt}));

}  // namespace
