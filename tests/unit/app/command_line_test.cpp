#include "app/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/errors.h"
#include "run/settings.h"
#include "support/run_capture.h"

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

struct TParseCase {
  std::vector<std::string> Args;
  std::string Error;  // empty: parses
  std::function<bool()> Check;
  bool Usage = false;
};

class ParseArgumentsTest : public testing::TestWithParam<TParseCase> {
 protected:
  TRunFixtureState FState;
};

TEST_P(ParseArgumentsTest, SetsTheSettingsOrFails) {
  const TParseCase& Case = GetParam();
  if (!Case.Error.empty()) {
    try {
      ParseArguments(Case.Args);
      FAIL() << "no error";
    } catch (const EKelvarin& E) {
      EXPECT_EQ(E.Kind(), "Exception");
      EXPECT_EQ(E.Message(), Case.Error);
    }
    return;
  }
  EXPECT_EQ(ParseArguments(Case.Args), Case.Usage ? TParseResult::prUsage : TParseResult::prRun);
  if (Case.Check) {
    EXPECT_TRUE(Case.Check());
  }
}

using V = std::vector<std::string>;
INSTANTIATE_TEST_SUITE_P(
    Table, ParseArgumentsTest,
    testing::Values(
        TParseCase{V{}, "", nullptr, true}, TParseCase{V{"-h"}, "", nullptr, true},
        TParseCase{V{"-H"}, "", nullptr, true}, TParseCase{V{"--HELP"}, "", nullptr, true},
        TParseCase{V{"-Help"}, "", nullptr, true}, TParseCase{V{"-h", "-foo"}, "", nullptr, true},
        TParseCase{V{"-foo", "-h"}, "Unknown parameter: -foo"},
        TParseCase{V{"-TestPath"}, "Missing value after -testpath"},
        TParseCase{V{"-mode", "safe", "-TELEMETRYPATH"}, "Missing value after -telemetrypath"},
        TParseCase{V{"-MODE", "Torture"}, "", [] { return TestMode == tmTorture; }},
        TParseCase{V{"-mode", "KC3000"}, "", [] { return TestMode == tmKC3000; }},
        TParseCase{V{"-Mode", "FAST"}, "Unknown mode: fast"},
        TParseCase{V{"-flushmode", "Sometimes"}, "Unknown flushmode: sometimes"},
        TParseCase{V{"-flushmode", "ALWAYS"}, "", [] { return FlushMode == flAlways; }},
        TParseCase{V{"-flushmode", "never"}, "", [] { return FlushMode == flNever; }},
        TParseCase{V{"D:\\Test"}, "Unknown parameter: d:\\test"},
        TParseCase{V{"\xC3\x84:\\TEST"}, "Unknown parameter: \xC3\x84:\\test"},
        TParseCase{V{"-mode=safe"}, "Unknown parameter: -mode=safe"},
        TParseCase{V{"-testpath", "D:\\Stress\\Run1"}, "", [] { return TestPath == "D:\\Stress\\Run1"; }},
        TParseCase{V{"-testpath", "-keepfiles"}, "", [] { return TestPath == "-keepfiles" && !KeepFiles; }},
        TParseCase{V{"-testpath", "A", "-testpath", "B"}, "", [] { return TestPath == "B"; }},
        TParseCase{V{"-totalsize", "$40000000"}, "", [] { return TotalSize == 1073741824; }},
        TParseCase{V{"-totalsize", "-5"}, "", [] { return TotalSize == -5; }},
        TParseCase{V{"-totalsize", "50GB"}, "", [] { return TotalSize == 50LL << 30; }},
        TParseCase{V{"-totalsize", "1E9"}, "Invalid totalsize: 1e9"},
        TParseCase{V{"-totalsize", "9223372036854775808"}, "Invalid totalsize: 9223372036854775808"},
        TParseCase{V{"-totalsize", "12 "}, "Invalid totalsize: 12 "},
        TParseCase{V{"-totalsize", "1073741824", "-totalsize", "ABC"}, "Invalid totalsize: abc"},
        TParseCase{V{"-maxentropy"}, "", [] { return MaxEntropy && RandomData; }},
        TParseCase{V{"-randomdata"}, "", [] { return RandomData && !MaxEntropy; }},
        TParseCase{V{"-telemetrypath", "T.csv"}, "", [] { return TelemetryPath == "T.csv"; }},
        TParseCase{
            V{"-NoPreallocate", "-keepfiles", "-fragmentedtrim", "-adaptivetrim", "-smartpoll", "-nvmelogs"},
            "",
            [] {
              return NoPreallocate && KeepFiles && FragmentedTrim && AdaptiveTrim && SmartPoll && NvmeLogs &&
                     !RandomData;
            }},
        TParseCase{V{"-testpath", "x"}, "", [] {
                     return TestMode == tmSafe && TotalSize == 53687091200LL && FlushMode == flOnGB &&
                            !KeepFiles && TelemetryPath.empty();
                   }}));

TEST(FlushModeNameTest, NamesEveryValue) {
  EXPECT_STREQ(FlushModeName(0), "Never");
  EXPECT_STREQ(FlushModeName(1), "OnGB");
  EXPECT_STREQ(FlushModeName(2), "Always");
  EXPECT_STREQ(FlushModeName(3), "Unknown");
}

}  // namespace
