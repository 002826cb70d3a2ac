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
                    TNumberCase{"5 GB", std::nullopt}, TNumberCase{"5GBB", std::nullopt}));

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
                                         TNumberCase{"1.5h", std::nullopt}, TNumberCase{" 5m", std::nullopt},
                                         TNumberCase{"5 m", std::nullopt}, TNumberCase{"5ms", std::nullopt},
                                         TNumberCase{"$10", std::nullopt}, TNumberCase{"1w", std::nullopt}));

}  // namespace
