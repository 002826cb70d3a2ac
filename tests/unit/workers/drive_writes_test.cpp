// What two readings of the drive's write counters make into the "Drive:"
// lines: the host's writes, the write amplification from the extended log or
// the endurance group log, and every reason a figure is left out.
#include "workers/drive_writes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "workers/drive_lines.h"

namespace {

using plat::TLogStatus;
constexpr std::uint64_t kMax = UINT64_MAX;
constexpr std::int64_t kGB = 1073741824;

plat::TLogOutcome Given() {
  return {TLogStatus::lsGiven, ""};
}
plat::TLogOutcome NotKept() {
  return {TLogStatus::lsNotKept, ""};
}
plat::TLogOutcome Other() {
  return {TLogStatus::lsOtherLog, ""};
}
plat::TLogOutcome Refused() {
  return {TLogStatus::lsRefused, "The request is not supported"};
}

// A reading: the health log's counters, then each log's outcome and counters.
plat::TWriteCounters Reading(std::uint64_t AUnits, std::uint64_t ACommands, std::uint64_t AMinutes,
                             plat::TLogOutcome AGroup, std::uint64_t AGroupHost, std::uint64_t AGroupMedia,
                             plat::TLogOutcome AExtended, std::uint64_t AMediaBytes) {
  plat::TWriteCounters Counters;
  Counters.DataUnitsWritten = AUnits;
  Counters.HostWriteCommands = ACommands;
  Counters.BusyMinutes = AMinutes;
  Counters.EnduranceGroup = AGroup;
  Counters.Group = {AGroupHost, AGroupMedia};
  Counters.Extended = AExtended;
  Counters.Media = {AMediaBytes};
  return Counters;
}

struct TDeltaCase {
  const char* Name;
  plat::TWriteCounters Start, End;
  std::string HostLine, AmplificationLine;
  TMediaLog Source;
};

void PrintTo(const TDeltaCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class DriveWritesTest : public testing::TestWithParam<TDeltaCase> {};

TEST_P(DriveWritesTest, GivesEachFigureOrWhyNot) {
  const TDeltaCase& Case = GetParam();
  const TDriveWrites Writes = DriveWrites(Case.Start, Case.End);
  EXPECT_EQ(DriveHostLine(Writes, 50 * kGB, 2201170739), Case.HostLine);
  EXPECT_EQ(DriveAmplificationLine(Writes), Case.AmplificationLine);
  EXPECT_EQ(Writes.Source, Case.Source);
  EXPECT_STREQ(MediaLogName(Writes.Source), Case.Source == TMediaLog::mlExtended ? "extended log"
                                            : Case.Source == TMediaLog::mlEnduranceGroup
                                                ? "endurance group log"
                                                : "");
}

// 109700 data units are 52.31 GB; 60097000000 media bytes 55.97 GB.
const std::string kHost =
    "Drive: the host wrote 52.31 GB in 409600 commands (Kelvarin 50.00 GB, its TRIM files "
    "2.05 GB), busy 2 min";
const std::string kNotGiven = "Drive: write amplification not given (";
const std::string kNotByDrive = "Drive: write amplification not given by this drive (";

INSTANTIATE_TEST_SUITE_P(
    Table, DriveWritesTest,
    testing::Values(
        TDeltaCase{"ExtendedLog", Reading(1000, 5000, 40, NotKept(), 0, 0, Given(), 7000000000),
                   Reading(110700, 414600, 42, NotKept(), 0, 0, Given(), 67097000000), kHost,
                   "Drive: write amplification 1.07 (media 55.97 GB)", TMediaLog::mlExtended},
        // 60 and 64 units of 10^9 bytes: 1.0667.
        TDeltaCase{"EnduranceGroupLog", Reading(1000, 5000, 40, Given(), 100, 200, NotKept(), 0),
                   Reading(110700, 414600, 42, Given(), 160, 264, NotKept(), 0), kHost,
                   "Drive: write amplification 1.07 (media 59.60 GB)", TMediaLog::mlEnduranceGroup},
        // Both: the extended log counts bytes, so it is the one.
        TDeltaCase{"ExtendedLogBeforeTheGroupLog", Reading(1000, 5000, 40, Given(), 100, 200, Given(), 0),
                   Reading(110700, 414600, 42, Given(), 160, 400, Given(), 112332800000), kHost,
                   "Drive: write amplification 2.00 (media 104.62 GB)", TMediaLog::mlExtended},
        TDeltaCase{"Neither", Reading(1000, 5000, 40, NotKept(), 0, 0, NotKept(), 0),
                   Reading(110700, 414600, 42, NotKept(), 0, 0, NotKept(), 0), kHost,
                   kNotByDrive + "no endurance group log, no extended log)", TMediaLog::mlNone},
        TDeltaCase{"AnotherVendorsPageAtC0", Reading(1000, 5000, 40, NotKept(), 0, 0, Other(), 0),
                   Reading(110700, 414600, 42, NotKept(), 0, 0, Other(), 0), kHost,
                   kNotByDrive + "no endurance group log, a log C0h with another GUID)", TMediaLog::mlNone},
        TDeltaCase{"RefusedByTheDriver", Reading(1000, 5000, 40, Refused(), 0, 0, Refused(), 0),
                   Reading(110700, 414600, 42, Refused(), 0, 0, Refused(), 0), kHost,
                   kNotGiven +
                       "endurance group log: The request is not supported, extended log: The request is not "
                       "supported)",
                   TMediaLog::mlNone},
        // Given at the start, refused at the end: the end's refusal.
        TDeltaCase{"RefusedAtTheEnd", Reading(1000, 5000, 40, NotKept(), 0, 0, Given(), 5),
                   Reading(110700, 414600, 42, NotKept(), 0, 0, Refused(), 0), kHost,
                   kNotGiven + "no endurance group log, extended log: The request is not supported)",
                   TMediaLog::mlNone},
        TDeltaCase{"MediaCounterWentBackwards", Reading(1000, 5000, 40, NotKept(), 0, 0, Given(), 7000000000),
                   Reading(110700, 414600, 42, NotKept(), 0, 0, Given(), 6000000000), kHost,
                   kNotGiven + "no endurance group log, the extended log's counters went backwards)",
                   TMediaLog::mlNone},
        // A reset extended log, and the group log takes over.
        TDeltaCase{"GroupLogWhenTheExtendedOneWentBackwards",
                   Reading(1000, 5000, 40, Given(), 100, 200, Given(), 7000000000),
                   Reading(110700, 414600, 42, Given(), 160, 264, Given(), 6000000000), kHost,
                   "Drive: write amplification 1.07 (media 59.60 GB)", TMediaLog::mlEnduranceGroup},
        TDeltaCase{"MediaCounterSaturated", Reading(1000, 5000, 40, Given(), 100, kMax, Given(), kMax),
                   Reading(110700, 414600, 42, Given(), 160, kMax, Given(), kMax), kHost,
                   kNotGiven +
                       "the endurance group log's counters are saturated, the extended log's counters are "
                       "saturated)",
                   TMediaLog::mlNone},
        TDeltaCase{
            "TooFewGroupUnits", Reading(1000, 5000, 40, Given(), 100, 200, NotKept(), 0),
            Reading(110700, 414600, 42, Given(), 109, 210, NotKept(), 0), kHost,
            kNotGiven +
                "too little written for the endurance group log's units of 10^9 bytes, no extended log)",
            TMediaLog::mlNone},
        TDeltaCase{"HostCountersWentBackwards", Reading(110700, 5000, 40, NotKept(), 0, 0, Given(), 1),
                   Reading(1000, 6000, 42, NotKept(), 0, 0, Given(), 2),
                   "Drive: host writes not given (the health log's counters went backwards)",
                   kNotGiven + "no endurance group log, the health log's counters went backwards)",
                   TMediaLog::mlNone},
        // One counter of the three is enough to leave them all out.
        TDeltaCase{"HostCommandsSaturated", Reading(1000, kMax, 40, NotKept(), 0, 0, NotKept(), 0),
                   Reading(110700, kMax, 42, NotKept(), 0, 0, NotKept(), 0),
                   "Drive: host writes not given (the health log's counters are saturated)",
                   kNotByDrive + "no endurance group log, no extended log)", TMediaLog::mlNone},
        // Data units whose bytes outgrow 63 bits count as saturated.
        TDeltaCase{"HostBytesOutgrowTheirCounter", Reading(0, 0, 0, NotKept(), 0, 0, NotKept(), 0),
                   Reading(18014398509481984, 1, 0, NotKept(), 0, 0, NotKept(), 0),
                   "Drive: host writes not given (the health log's counters are saturated)",
                   kNotByDrive + "no endurance group log, no extended log)", TMediaLog::mlNone},
        TDeltaCase{"NothingWrittenByTheHost", Reading(1000, 5000, 40, NotKept(), 0, 0, Given(), 5),
                   Reading(1000, 5001, 40, NotKept(), 0, 0, Given(), 4096),
                   "Drive: the host wrote 0.00 GB in 1 command (Kelvarin 50.00 GB, its TRIM files 2.05 GB), "
                   "busy 0 min",
                   kNotGiven + "no endurance group log, the host wrote nothing)", TMediaLog::mlNone}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(DriveUnreadLineTest, SaysWhyNothingWasRead) {
  EXPECT_EQ(DriveUnreadLine("need root"), "Drive: host and media writes need root");
}

// A pass of AHostGB with amplification AAmplification from the extended log.
TDriveWrites Pass(std::int64_t AHostGB, double AAmplification) {
  TDriveWrites Writes;
  Writes.HostGiven = true;
  Writes.HostBytes = AHostGB * kGB;
  Writes.Source = TMediaLog::mlExtended;
  Writes.Amplification = AAmplification;
  Writes.MediaBytes = static_cast<std::int64_t>(AHostGB * kGB * AAmplification);
  return Writes;
}

std::vector<std::string> Lines(const std::vector<std::pair<std::pair<int, int>, TDriveWrites>>& APasses) {
  TDrivePassLines Passes;
  std::vector<std::string> All;
  for (const auto& [Range, Writes] : APasses) {
    const auto Some = Passes.Add(Range.first, Range.second, Writes);
    All.insert(All.end(), Some.begin(), Some.end());
  }
  return All;
}

TEST(DrivePassLinesTest, TellsEachRisePastOneAndAHalfTimesTheFirstPass) {
  EXPECT_EQ(Lines({{{1, 1}, Pass(4, 1.05)},
                   {{2, 2}, Pass(4, 1.57)},
                   {{3, 3}, Pass(4, 2.35)},
                   {{4, 4}, Pass(4, 2.40)},
                   {{5, 5}, Pass(4, 1.20)},
                   {{6, 9}, Pass(16, 1.80)}}),
            (std::vector<std::string>{
                "Drive: pass 1: host 4.00 GB, media 4.20 GB, write amplification 1.05",
                "Drive: pass 2: host 4.00 GB, media 6.28 GB, write amplification 1.57",
                "Drive: pass 3: host 4.00 GB, media 9.40 GB, write amplification 2.35",
                "[DRIVE] Write amplification rose from 1.05 to 2.35 in pass 3",
                "Drive: pass 4: host 4.00 GB, media 9.60 GB, write amplification 2.40",
                "Drive: pass 5: host 4.00 GB, media 4.80 GB, write amplification 1.20",
                "Drive: passes 6-9: host 16.00 GB, media 28.80 GB, write amplification 1.80",
                "[DRIVE] Write amplification rose from 1.05 to 1.80 in passes 6-9",
            }));
}

TEST(DrivePassLinesTest, TellsEachReasonOnceAndLeavesItsFiguresOut) {
  TDriveWrites Neither = Pass(4, 0);
  Neither.Source = TMediaLog::mlNone;
  Neither.MediaReason = "no endurance group log, no extended log";
  Neither.DriveKeepsNeither = true;
  TDriveWrites Reset;
  Reset.HostReason = "the health log's counters went backwards";
  EXPECT_EQ(
      Lines(
          {{{1, 1}, Neither}, {{2, 3}, Neither}, {{4, 4}, Reset}, {{5, 5}, Reset}, {{6, 6}, Pass(4, 1.10)}}),
      (std::vector<std::string>{
          "Drive: pass 1: host 4.00 GB, write amplification not given by this drive (no endurance group "
          "log, no extended log)",
          "Drive: passes 2-3: host 4.00 GB",
          "Drive: pass 4: not given (the health log's counters went backwards)",
          "Drive: pass 5: not given",
          "Drive: pass 6: host 4.00 GB, media 4.40 GB, write amplification 1.10",
      }));
}

}  // namespace
