#include "platform/arg_split.h"

#include <gtest/gtest.h>

namespace {

struct TSplitCase {
  std::wstring Line;
  std::vector<std::wstring> Words;
};

class SplitCommandLineTest : public testing::TestWithParam<TSplitCase> {};

TEST_P(SplitCommandLineTest, SplitsByTheWindowsRules) {
  EXPECT_EQ(plat::SplitCommandLine(GetParam().Line), GetParam().Words);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitCommandLineTest,
                         testing::Values(TSplitCase{L"prog", {L"prog"}}, TSplitCase{L"  prog   ", {L"prog"}},
                                         TSplitCase{L"prog \"\" \"\"", {L"prog"}},
                                         TSplitCase{L"prog -testpath \"\"", {L"prog", L"-testpath"}},
                                         TSplitCase{
                                             L"prog -testpath \"D:\\My Tests\\\" -keepfiles",
                                             {L"prog", L"-testpath", L"D:\\My Tests\\", L"-keepfiles"}},
                                         TSplitCase{L"prog a\"\"b", {L"prog", L"ab"}},
                                         TSplitCase{L"prog \"a b\"c d", {L"prog", L"a bc", L"d"}},
                                         TSplitCase{L"prog \"open to the end", {L"prog", L"open to the end"}},
                                         TSplitCase{L"prog\ta\x01"
                                                    L"b\r\nc",
                                                    {L"prog", L"a", L"b", L"c"}},
                                         TSplitCase{L"prog a\\\"b c\"", {L"prog", L"a\\b c"}},
                                         TSplitCase{L"\"C:\\Program Files\\Kelvarin.exe\" -h",
                                                    {L"C:\\Program Files\\Kelvarin.exe", L"-h"}},
                                         TSplitCase{L"prog \xC4 \x20AC", {L"prog", L"\xC4", L"\x20AC"}}));

}  // namespace
