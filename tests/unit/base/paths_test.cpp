#include "base/paths.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "platform/files.h"
#include "platform/system.h"

namespace {

TEST(CombinePathTest, InsertsOneSeparatorUnlessThePathEndsInOne) {
  const std::string Sep(1, plat::kPathSeparator);
  EXPECT_EQ(CombinePath("", "bigfile.bin"), "bigfile.bin");
  EXPECT_EQ(CombinePath("D:\\Test\\", "bigfile.bin"), "D:\\Test\\bigfile.bin");
  EXPECT_EQ(CombinePath("tests/", "probe.tmp"), "tests/probe.tmp");
  EXPECT_EQ(CombinePath("C:", "bigfile.bin"), "C:bigfile.bin");
  EXPECT_EQ(CombinePath("run1", "trim_7.tmp"), "run1" + Sep + "trim_7.tmp");
}

TEST(CombinePathTest, RefusesCharactersThePlatformRefuses) {
  for (const std::string Dir : {"a|b", "a<b",
                                "a\x01"
                                "b"}) {
    if (plat::CheckPath(Dir) != plat::TPathProblem::ppInvalidChars) continue;  // allowed on this system
    try {
      CombinePath(Dir, "x");
      FAIL() << Dir;
    } catch (const EKelvarin& E) {
      EXPECT_EQ(E.Kind(), "EInOutArgumentException");
      EXPECT_EQ(E.Message(), std::string("Invalid characters in path") + plat::kLineBreak + "[" + Dir + "]");
    }
  }
}

}  // namespace
