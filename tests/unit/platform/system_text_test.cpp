#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"

namespace {

// A reason in parentheses or after a colon must never come out empty.
TEST(SystemErrorTextTest, ACodeWithoutTheSystemsWordsStillGetsAText) {
  // 4390: a code that wine has no text for. 0x2000ABCD: an application's own
  // code (bit 29), which no system has words for: the text names its number.
  EXPECT_FALSE(plat::SystemErrorText(4390).empty());
  const int Own = 0x2000ABCD;
  const std::string Text = plat::SystemErrorText(Own);
  EXPECT_NE(Text.find(std::to_string(Own)), std::string::npos) << Text;
}

}  // namespace
