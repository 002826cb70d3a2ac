#include "base/format.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace {

struct TFixedCase {
  double Value;
  int Decimals;
  const char* Separator;
  const char* Text;
};

class FormatFixedTest : public testing::TestWithParam<TFixedCase> {};

TEST_P(FormatFixedTest, RoundsHalvesAwayFromZero) {
  const TFixedCase& Case = GetParam();
  EXPECT_EQ(FormatFixed(Case.Value, Case.Decimals, Case.Separator), Case.Text) << Case.Value;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatFixedTest,
    testing::Values(TFixedCase{1.125, 2, ".", "1.13"}, TFixedCase{0.625, 2, ".", "0.63"},
                    TFixedCase{-1.125, 2, ".", "-1.13"}, TFixedCase{1.124999, 2, ".", "1.12"},
                    // 9.995 is stored a little below the half, so it rounds down.
                    TFixedCase{9.995, 2, ".", "9.99"}, TFixedCase{99.999, 2, ".", "100.00"},
                    TFixedCase{0, 2, ".", "0.00"}, TFixedCase{-0.001, 2, ".", "0.00"},
                    TFixedCase{2.5, 0, ".", "3"}, TFixedCase{0.5, 0, ".", "1"}, TFixedCase{50, 0, ".", "50"},
                    TFixedCase{0.125, 3, ".", "0.125"}, TFixedCase{1, 3, ",", "1,000"},
                    TFixedCase{1.125, 2, ",", "1,13"}, TFixedCase{123456789.0, 2, ".", "123456789.00"},
                    TFixedCase{1e-300, 2, ".", "0.00"}));

// GB are 2^30 bytes; an exact half rounds up as FormatFixed's do.
TEST(FormatGigabytesTest, CountsBinaryGigabytes) {
  EXPECT_EQ(FormatGigabytes(1207959552, 2, "."), "1.13");  // 1.125 GB
  EXPECT_EQ(FormatGigabytes(1000000000, 2, ","), "0,93");
  EXPECT_EQ(FormatGigabytes(3LL << 30, 0, "."), "3");
  EXPECT_EQ(FormatGigabytes(65536, 4, "."), "0.0001");
}

TEST(RoundToInt32Test, RoundsTiesToEvenAndChecksTheRange) {
  EXPECT_EQ(RoundToInt32(2.5), 2);
  EXPECT_EQ(RoundToInt32(3.5), 4);
  EXPECT_EQ(RoundToInt32(-2.5), -2);
  EXPECT_EQ(RoundToInt32(2.4999), 2);
  EXPECT_EQ(RoundToInt32(2147483647.0), 2147483647);
  try {
    RoundToInt32(3e9);
    FAIL() << "no error";
  } catch (const EKelvarin& E) {
    EXPECT_EQ(E.Kind(), "ERangeError");
    EXPECT_EQ(E.Message(), "Range check error");
  }
}

TEST(CheckedArithmeticTest, RaisesTheRangeAndOverflowKinds) {
  EXPECT_EQ(CheckedInt32(-5), -5);
  EXPECT_THROW(CheckedInt32(1LL << 31), EKelvarin);
  EXPECT_EQ(CheckedAdd(1, 2), 3);
  try {
    CheckedAdd(INT64_MAX, 1);
    FAIL() << "no error";
  } catch (const EKelvarin& E) {
    EXPECT_EQ(E.Kind(), "EIntOverflow");
    EXPECT_EQ(E.Message(), "Integer overflow");
  }
}

}  // namespace
