// The write counters of the health log, the endurance group log and the
// extended log, read from crafted pages: each field at its offset, none
// leaking into its neighbours, the 128-bit counters saturating, and the
// extended log told apart from other pages at C0h by its GUID alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/health.h"

namespace {

constexpr std::uint64_t kMax = UINT64_MAX;

struct TPut {
  std::size_t Offset;
  std::uint64_t Value;
  std::size_t Width;
};

std::vector<unsigned char> Page(const std::vector<TPut>& APuts) {
  std::vector<unsigned char> Log(plat::kDriveLogSize, 0);
  for (const TPut& Put : APuts)
    for (std::size_t I = 0; I < Put.Width; ++I) Log[Put.Offset + I] = (Put.Value >> (8 * I)) & 0xFF;
  return Log;
}

std::vector<TPut> WithGuid(std::vector<TPut> APuts) {
  for (std::size_t I = 0; I < 16; ++I)
    APuts.push_back({plat::kExtendedLogGuidAt + I, plat::kExtendedLogGuid[I], 1});
  return APuts;
}

struct TPageCase {
  const char* Name;
  std::vector<TPut> Puts;
  const char* Expected;
};

void PrintTo(const TPageCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class HealthLogWritesTest : public testing::TestWithParam<TPageCase> {};

TEST_P(HealthLogWritesTest, ReadsTheWriteCountersAtTheirOffsets) {
  const auto Log = Page(GetParam().Puts);
  const auto Parsed = plat::ParseHealthLog(Log.data(), Log.size());
  ASSERT_TRUE(Parsed.has_value());
  EXPECT_EQ(std::to_string(Parsed->DataUnitsWritten) + " " + std::to_string(Parsed->HostWriteCommands) + " " +
                std::to_string(Parsed->BusyMinutes),
            GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HealthLogWritesTest,
    testing::Values(
        // The host reads (64) and power cycles (112) beside them must not leak in.
        TPageCase{"EachItsOwn",
                  {{32, 11, 8}, {48, 109700, 8}, {64, 13, 8}, {80, 409600, 8}, {96, 2, 8}, {112, 17, 8}},
                  "109700 409600 2"},
        TPageCase{"HighHalvesSaturate",
                  {{48, 5, 8}, {63, 1, 1}, {80, 7, 8}, {88, 1, 1}, {96, kMax, 8}},
                  "18446744073709551615 18446744073709551615 18446744073709551615"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

class EnduranceGroupLogTest : public testing::TestWithParam<TPageCase> {};

TEST_P(EnduranceGroupLogTest, ReadsHostAndMediaUnitsWritten) {
  const auto Log = Page(GetParam().Puts);
  const auto Parsed = plat::ParseEnduranceGroupLog(Log.data(), Log.size());
  ASSERT_TRUE(Parsed.has_value());
  EXPECT_EQ(std::to_string(Parsed->DataUnitsWritten) + " " + std::to_string(Parsed->MediaUnitsWritten),
            GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnduranceGroupLogTest,
    testing::Values(TPageCase{"Empty", {}, "0 0"},
                    // Endurance estimate (32), data units read (48), host read commands (96) around them.
                    TPageCase{"EachItsOwn",
                              {{32, 101, 8}, {48, 102, 8}, {64, 52, 8}, {80, 56, 8}, {96, 103, 8}},
                              "52 56"},
                    TPageCase{"HighHalvesSaturate",
                              {{64, 52, 8}, {79, 0x80, 1}, {80, 56, 8}, {88, 1, 1}},
                              "18446744073709551615 18446744073709551615"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

class ExtendedLogTest : public testing::TestWithParam<TPageCase> {};

// Expected: the media bytes written, or "not the extended log".
TEST_P(ExtendedLogTest, IsKnownByItsGuidAlone) {
  const auto Log = Page(GetParam().Puts);
  const auto Parsed = plat::ParseExtendedLog(Log.data(), Log.size());
  EXPECT_EQ(Parsed.has_value(), plat::IsExtendedLog(Log.data(), Log.size()));
  EXPECT_EQ(Parsed ? std::to_string(Parsed->MediaBytesWritten) : "not the extended log", GetParam().Expected);
}

// The GUID as text, AFD514C9-7C6F-4F9C-A4F2-BFEA2810AFC5, stored in that
// order instead of the page's: another page.
std::vector<TPut> GuidAsText() {
  const unsigned char Text[16] = {0xAF, 0xD5, 0x14, 0xC9, 0x7C, 0x6F, 0x4F, 0x9C,
                                  0xA4, 0xF2, 0xBF, 0xEA, 0x28, 0x10, 0xAF, 0xC5};
  std::vector<TPut> Puts{{0, 60097000000, 8}};
  for (std::size_t I = 0; I < 16; ++I) Puts.push_back({plat::kExtendedLogGuidAt + I, Text[I], 1});
  return Puts;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtendedLogTest,
    testing::Values(
        // Physical media units read (16) and the version (494) beside it.
        TPageCase{"WithItsGuid", WithGuid({{0, 60097000000, 8}, {16, 77, 8}, {494, 5, 2}}), "60097000000"},
        TPageCase{"SaturatedCounter", WithGuid({{0, 1, 8}, {8, 1, 1}}), "18446744073709551615"},
        TPageCase{"NoGuid", {{0, 60097000000, 8}}, "not the extended log"},
        TPageCase{"GuidInTextOrder", GuidAsText(), "not the extended log"},
        TPageCase{"LastGuidByteDiffers",
                  [] {
                    auto Puts = WithGuid({{0, 1, 8}});
                    Puts.push_back({511, 0xAE, 1});
                    return Puts;
                  }(),
                  "not the extended log"},
        TPageCase{"GuidOneByteEarly",
                  [] {
                    auto Puts = WithGuid({});
                    for (TPut& Put : Puts) --Put.Offset;
                    return Puts;
                  }(),
                  "not the extended log"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(DriveLogShortTest, AShortPageGivesNothing) {
  const auto Log = Page(WithGuid({}));
  EXPECT_FALSE(plat::ParseEnduranceGroupLog(Log.data(), Log.size() - 1).has_value());
  EXPECT_FALSE(plat::ParseExtendedLog(Log.data(), Log.size() - 1).has_value());
  EXPECT_FALSE(plat::ParseEnduranceGroupLog(nullptr, 0).has_value());
  EXPECT_FALSE(plat::IsExtendedLog(nullptr, 0));
  EXPECT_TRUE(plat::IsExtendedLog(Log.data(), Log.size()));
}

}  // namespace
