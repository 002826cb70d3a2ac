#include "verify/flush_journal.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/errors.h"

namespace {

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kBigFile = 384 * kMiB;

const std::string kHead = JournalHead(0x0123456789ABCDEFULL, 128 * kMiB);
const std::string kRecords = kHead + "flushed 134217728\nflushed 268435456\n";
// A run of passes: the pass with each flush.
const std::string kHead2 = JournalHead(0x0123456789ABCDEFULL, 128 * kMiB, 2);
const std::string kPass1 = kHead2 + "flushed 134217728 pass 1\nflushed 268435456 pass 1\n";

struct TJournalCase {
  const char* Name;
  std::string Text;
  TJournalVerdict Verdict;
  std::vector<std::int64_t> Flushed = {};
  std::int64_t LastFlushed = 0;
  bool Torn = false;
  std::int64_t BigFile = kBigFile;
  bool Ended = false;
  std::uint32_t Pass = 1;
  bool Recreated = false;
};

void PrintTo(const TJournalCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

TJournalVerdict Read(const TJournalCase& ACase, std::size_t APiece, TJournal& AJournal) {
  TJournalReader Reader(ACase.BigFile);
  for (std::size_t At = 0; At < ACase.Text.size(); At += APiece)
    if (!Reader.Feed(ACase.Text.data() + At, std::min(APiece, ACase.Text.size() - At))) break;
  return Reader.Finish(AJournal);
}

class JournalTest : public testing::TestWithParam<TJournalCase> {};

TEST_P(JournalTest, ReadsWhatTheRunWroteAndNothingThatCannotBeOne) {
  const TJournalCase& Case = GetParam();
  // Whole, and a byte at a time: a line may end in the next piece.
  for (std::size_t Piece : {Case.Text.size() + 1, std::size_t{1}}) {
    SCOPED_TRACE(Piece);
    TJournal Journal;
    ASSERT_EQ(Read(Case, Piece, Journal), Case.Verdict);
    if (Case.Verdict != TJournalVerdict::jvJournal) continue;
    EXPECT_EQ(Journal.RunId, 0x0123456789ABCDEFULL);
    EXPECT_EQ(Journal.ChunkSize, 128 * kMiB);
    EXPECT_EQ(Journal.Flushed, Case.Flushed);
    EXPECT_EQ(Journal.LastFlushed, Case.LastFlushed);
    EXPECT_EQ(Journal.Torn, Case.Torn);
    EXPECT_EQ(Journal.Ended, Case.Ended);
    EXPECT_EQ(Journal.Pass, Case.Pass);
    EXPECT_EQ(Journal.Recreated, Case.Recreated);
  }
}

constexpr auto kJournal = TJournalVerdict::jvJournal;
constexpr auto kNone = TJournalVerdict::jvNotAJournal;
const std::vector<std::int64_t> kBoth = {134217728, 268435456};

INSTANTIATE_TEST_SUITE_P(
    Table, JournalTest,
    testing::Values(
        TJournalCase{"TheHeadIsItsOwnText",
                     "Kelvarin flush journal 1\nrun 0123456789abcdef\nchunk 134217728\n", kJournal},
        TJournalCase{"Records", kRecords, kJournal, kBoth, 268435456},
        // A record the cut tore never counted.
        TJournalCase{"ATornLastLine", kRecords + "flushed 4026", kJournal, kBoth, 268435456, true},
        TJournalCase{"TrailingZeros", kRecords + std::string(4000, '\0'), kJournal, kBoth, 268435456, true},
        TJournalCase{"ATornRecordAndZeros", kRecords + "flushed 40" + std::string(100, '\0'), kJournal, kBoth,
                     268435456, true},
        TJournalCase{"GarbageAsTheLastLine", kRecords + "\x01\x02garbage\n", kJournal, kBoth, 268435456,
                     true},
        TJournalCase{"ALastRecordThatGoesBack", kRecords + "flushed 134217728\n", kJournal, kBoth, 268435456,
                     true},
        // A run that wrote all it set out to ends its journal, with nothing after that.
        TJournalCase{"TheEnd", kRecords + "ended 268435456\n", kJournal, kBoth, 268435456, false, kBigFile,
                     true},
        TJournalCase{"ATornEnd", kRecords + "ended 2684", kJournal, kBoth, 268435456, true},
        TJournalCase{"AnEndOfOtherBytesThanTheLastFlush", kRecords + "ended 402653184\n", kJournal, kBoth,
                     268435456, true},
        TJournalCase{"AnEndWithoutAFlush", kHead + "ended 134217728\n", kJournal, {}, 0, true},
        TJournalCase{"ARecordAfterTheEnd", kRecords + "ended 268435456\nflushed 402653184\n", kNone},
        TJournalCase{"ZerosAfterTheEnd", kRecords + "ended 268435456\n" + std::string(100, '\0'), kNone},
        TJournalCase{"TwoEnds", kRecords + "ended 268435456\nended 268435456\n", kNone},
        TJournalCase{"GarbageBeforeTheLastRecord", kHead + "flushed 134217728\ngarbage\nflushed 268435456\n",
                     kNone},
        TJournalCase{"GarbageBeforeATornLine", kRecords + "garbage\nflushed 40", kNone},
        TJournalCase{"RecordsThatGoBack", kHead + "flushed 268435456\nflushed 134217728\nflushed 402653184\n",
                     kNone},
        TJournalCase{"NumbersOfOtherForms", kHead + "flushed +134217728\nflushed 268435456\n", kNone},
        TJournalCase{"ALineLongerThanABlock", kRecords + std::string(5000, 'x'), kNone},
        TJournalCase{"MoreZerosThanABlock", kRecords + std::string(5000, '\0'), kNone},
        TJournalCase{"NoText", "", kNone}, TJournalCase{"NoHead", "flushed 1207959552\n", kNone},
        TJournalCase{"ATornHead", kHead.substr(0, kHead.size() - 1), kNone},
        TJournalCase{"AChunkOfNoWholeBlocks", "Kelvarin flush journal 1\nrun 0123456789abcdef\nchunk 1000\n",
                     kNone},
        // The read-back keeps the flushes the file holds, and knows of the rest.
        TJournalCase{"AFlushBeyondTheFile",
                     kHead + "flushed 134217728\nflushed 9223372036854775807\n",
                     kJournal,
                     {134217728},
                     INT64_MAX},
        TJournalCase{
            "AFlushBeyondAnEmptyFile", kHead + "flushed 134217728\n", kJournal, {}, 134217728, false, 0},
        // One record a chunk and one at the end: 3 for 256 MiB.
        TJournalCase{"AsManyRecordsAsTheFileExplains", kRecords + "flushed 268439552\n", kJournal, kBoth,
                     268439552, false, 256 * kMiB},
        // Version 2: the first pass's flushes give the stamps' flush counts,
        // the last record's pass and bytes what the drive promised.
        TJournalCase{"TheHeadOfVersion2", "Kelvarin flush journal 2\nrun 0123456789abcdef\nchunk 134217728\n",
                     kJournal},
        TJournalCase{"OnePass", kPass1, kJournal, kBoth, 268435456},
        TJournalCase{"ALaterPass", kPass1 + "flushed 134217728 pass 2\n", kJournal, kBoth, 134217728, false,
                     kBigFile, false, 2},
        TJournalCase{"ALaterPassThatEnded",
                     kPass1 + "flushed 134217728 pass 3\nflushed 268435456 pass 3\nended 268435456\n",
                     kJournal, kBoth, 268435456, false, kBigFile, true, 3},
        TJournalCase{"ARecreatedPass", kPass1 + "recreated 2\n", kJournal, kBoth, 0, false, kBigFile, false,
                     2, true},
        TJournalCase{"AFlushOfARecreatedPass", kPass1 + "recreated 2\nflushed 134217728 pass 2\n", kJournal,
                     kBoth, 134217728, false, kBigFile, false, 2, true},
        TJournalCase{"ThePassAtTheStampsLimit", kPass1 + "flushed 134217728 pass 16777216\n", kJournal, kBoth,
                     134217728, false, kBigFile, false, 16777216},
        TJournalCase{"ATornPassRecord", kPass1 + "flushed 134217728 pa", kJournal, kBoth, 268435456, true},
        TJournalCase{"ALastRecordOfAnEarlierPass",
                     kPass1 + "flushed 134217728 pass 2\nflushed 268435456 pass 1\n", kJournal, kBoth,
                     134217728, true, kBigFile, false, 2},
        TJournalCase{"AFlushWithoutItsPass", kPass1 + "flushed 402653184\nflushed 134217728 pass 2\n", kNone},
        TJournalCase{"APassInVersion1", kRecords + "flushed 402653184 pass 1\nflushed 134217728\n", kNone},
        TJournalCase{"PassesThatGoBack",
                     kPass1 + "flushed 134217728 pass 2\nflushed 268435456 pass 1\nended 1\n", kNone},
        TJournalCase{"PassZero", kHead2 + "flushed 134217728 pass 0\nflushed 268435456 pass 1\n", kNone},
        // Each pass may have as many records as the file explains.
        TJournalCase{"AsManyRecordsInEachPass",
                     kHead2 +
                         "flushed 134217728 pass 1\nflushed 268435456 pass 1\nflushed 268439552 pass 1\n" +
                         "flushed 134217728 pass 2\nflushed 268435456 pass 2\nflushed 268439552 pass 2\n",
                     kJournal, kBoth, 268439552, false, 256 * kMiB, false, 2},
        TJournalCase{"MoreRecordsThanTheFileExplains",
                     kRecords + "flushed 268439552\nflushed 268443648\n",
                     TJournalVerdict::jvTooManyRecords,
                     {},
                     0,
                     false,
                     256 * kMiB}),
    [](const testing::TestParamInfo<TJournalCase>& AInfo) { return std::string(AInfo.param.Name); });

// Version 3: where each pass's writing ended. What the blocks must hold is
// the pass that last wrote each of them, as far as a flush promised it.
const std::string kHead3 = JournalHead(0x0123456789ABCDEFULL, 128 * kMiB, 3);
// A 384 MiB file written whole by pass 1, flushed after every chunk.
const std::string kWhole1 = kHead3 +
                            "flushed 134217728 pass 1\nflushed 268435456 pass 1\nflushed 402653184 pass 1\n"
                            "passend 402653184 pass 1\n";
const std::string kWhole2 = kWhole1 +
                            "flushed 134217728 pass 2\nflushed 268435456 pass 2\nflushed 402653184 pass 2\n"
                            "passend 402653184 pass 2\n";

struct TExpectCase {
  const char* Name;
  std::string Text;
  TJournalVerdict Verdict = TJournalVerdict::jvJournal;
  // As the read-back takes them: the promised bytes, and the passes.
  std::int64_t LastFlushed = 0;
  std::uint32_t Pass = 1;
  std::int64_t PassFlushed = 0;
  std::uint32_t EarlierPass = 1;
  std::uint32_t LatestPass = 0;
  bool Ended = false;
  bool Torn = false;
};

void PrintTo(const TExpectCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class JournalExpectationTest : public testing::TestWithParam<TExpectCase> {};

TEST_P(JournalExpectationTest, EachBlockHoldsThePassThatLastWroteIt) {
  const TExpectCase& Case = GetParam();
  for (std::size_t Piece : {Case.Text.size() + 1, std::size_t{1}}) {
    SCOPED_TRACE(Piece);
    TJournal Journal;
    ASSERT_EQ(Read({Case.Name, Case.Text, Case.Verdict}, Piece, Journal), Case.Verdict);
    if (Case.Verdict != TJournalVerdict::jvJournal) continue;
    EXPECT_EQ(Journal.LastFlushed, Case.LastFlushed);
    EXPECT_EQ(Journal.Pass, Case.Pass);
    EXPECT_EQ(Journal.PassFlushed, Case.PassFlushed);
    EXPECT_EQ(Journal.EarlierPass, Case.EarlierPass);
    EXPECT_EQ(Journal.LatestPass, Case.LatestPass);
    EXPECT_EQ(Journal.Ended, Case.Ended);
    EXPECT_EQ(Journal.Torn, Case.Torn);
  }
}

constexpr std::int64_t k128 = 128 * kMiB;
constexpr std::int64_t k256 = 256 * kMiB;
constexpr std::int64_t k384 = 384 * kMiB;

INSTANTIATE_TEST_SUITE_P(
    Version3, JournalExpectationTest,
    testing::Values(
        // Runs that ended as asked: all they wrote flushed, each block of its last pass.
        TExpectCase{"EndedAfterTwoWholePasses", kWhole2 + "ended 402653184\n", kJournal, k384, 2, k384, 2, 0,
                    true},
        TExpectCase{"EndedInsidePass3",
                    kWhole2 + "flushed 134217728 pass 3\npassend 134217728 pass 3\nended 402653184\n",
                    kJournal, k384, 3, k128, 2, 0, true},
        TExpectCase{"EndedInsidePass1",
                    kHead3 + "flushed 134217728 pass 1\nflushed 268435456 pass 1\npassend 268435456 pass "
                             "1\nended 268435456\n",
                    kJournal, k256, 1, k256, 1, 0, true},
        TExpectCase{
            "EndedInARecreatedPass",
            kWhole1 + "recreated 2\nflushed 134217728 pass 2\npassend 134217728 pass 2\nended 134217728\n",
            kJournal, k128, 2, k128, 2, 0, true},
        // A last pass that wrote nothing: the end flushed the pass before it.
        TExpectCase{"EndedInAnEmptyPass", kWhole1 + "passend 0 pass 2\nended 402653184\n", kJournal, k384, 2,
                    0, 1, 0, true},
        TExpectCase{"EndedOfTheLastPassAlone",
                    kWhole2 + "flushed 134217728 pass 3\npassend 134217728 pass 3\nended 134217728\n",
                    kJournal, k384, 3, k128, 2, 4, false, true},
        TExpectCase{"EndedBeforeItsPassEnded", kWhole1 + "flushed 134217728 pass 2\nended 402653184\n",
                    kJournal, k384, 2, k128, 1, 2, false, true},
        // A cut: the last flush promised its pass before it, and beyond it
        // what the passes before wrote; a later pass may have begun after it.
        TExpectCase{"ACutAfterPass2sFirstFlush", kWhole1 + "flushed 134217728 pass 2\n", kJournal, k384, 2,
                    k128, 1, 2},
        TExpectCase{"ACutAfterAPassEnded", kWhole1, kJournal, k384, 1, k384, 1, 2},
        TExpectCase{"ACutInAPassWithoutAFlush",
                    kHead3 +
                        "flushed 134217728 pass 1\nflushed 268435456 pass 1\nflushed 402653184 pass 1\n" +
                        "passend 402653184 pass 1\npassend 402653184 pass 2\npassend 402653184 pass 3\n",
                    kJournal, k384, 1, k384, 1, 4},
        TExpectCase{"ACutAfterARecreationBeforeItsFlush", kWhole1 + "recreated 2\n", kJournal, 0, 2, 0, 2, 2},
        TExpectCase{"ACutAfterAFlushOfARecreatedPass", kWhole1 + "recreated 2\nflushed 134217728 pass 2\n",
                    kJournal, k128, 2, k128, 2, 2},
        TExpectCase{"ATornPassEnd", kWhole1 + "flushed 134217728 pass 2\npassend 26", kJournal, k384, 2, k128,
                    1, 2, false, true},
        // Records no run writes: the last line is left out as torn, any
        // other makes the journal unusable.
        TExpectCase{"AFlushBeyondWhatTheEarlierPassWrote", kWhole1 + "flushed 536870912 pass 2\n", kJournal,
                    k384, 1, k384, 1, 2, false, true},
        TExpectCase{"APassEndBelowItsFlush", kWhole1 + "flushed 268435456 pass 2\npassend 134217728 pass 2\n",
                    kJournal, k384, 2, k256, 1, 2, false, true},
        TExpectCase{"AFlushOfTheNextPassBeforeThisOneEnded",
                    kHead3 + "flushed 134217728 pass 1\nflushed 268435456 pass 1\nflushed 402653184 pass "
                             "1\nflushed 134217728 pass 2\nflushed 268435456 pass 2\n",
                    kNone},
        TExpectCase{"APassLeftOut", kWhole1 + "flushed 134217728 pass 3\nflushed 268435456 pass 3\n", kNone},
        TExpectCase{"APassAfterAShortOne",
                    kWhole1 + "passend 134217728 pass 2\nflushed 134217728 pass 3\nended 134217728\n", kNone},
        TExpectCase{"ARecordAfterTheEnd", kWhole1 + "ended 402653184\npassend 402653184 pass 2\n", kNone},
        // The stamps tell 2^24 passes apart: one beyond is no record of a run, not even as the last line.
        TExpectCase{"APassBeyondTheStamps", kWhole1 + "flushed 134217728 pass 16777217\n", kNone},
        TExpectCase{"APassEndBeyondTheStamps", kWhole1 + "passend 134217728 pass 16777217\n", kNone},
        TExpectCase{"ARecreationBeyondTheStamps", kWhole1 + "recreated 16777217\n", kNone},
        TExpectCase{"APassBeyondAnyNumber", kWhole1 + "flushed 134217728 pass 99999999999999999999\n", kNone},
        TExpectCase{"APassEndInVersion2",
                    kHead2 + "flushed 134217728 pass 1\nflushed 268435456 pass 1\nflushed 402653184 pass "
                             "1\npassend 402653184 pass 1\nflushed 134217728 pass 2\n",
                    kNone},
        TExpectCase{"Version2BeyondTheStamps",
                    kHead2 + "flushed 134217728 pass 1\nflushed 268435456 pass 1\nflushed 402653184 pass "
                             "1\nflushed 134217728 pass 16777217\n",
                    kNone},
        // Version 2 is read as the earlier build wrote it: the last record's
        // pass before its flush, the pass before from there on.
        TExpectCase{"Version2AsBefore",
                    kHead2 + "flushed 134217728 pass 1\nflushed 268435456 pass 1\nflushed 402653184 pass "
                             "1\nflushed 134217728 pass 2\n",
                    kJournal, k128, 2, k128, 1, UINT32_MAX}),
    [](const testing::TestParamInfo<TExpectCase>& AInfo) { return std::string(AInfo.param.Name); });

// What a link to a device would give: endless bytes, read only as far as a verdict needs.
TEST(JournalDeviceTest, AnEndlessStreamIsNotAJournal) {
  for (const char* Path : {"/dev/zero", "/dev/urandom"}) {
    SCOPED_TRACE(Path);
    plat::TFileHandle Handle = plat::kNoFile;
    if (plat::OpenFileRead(Path, Handle) != 0) GTEST_SKIP() << "no " << Path << " here";
    const plat::TFile File(Handle);
    try {
      ReadJournal(File, Path, kBigFile);
      ADD_FAILURE() << "read as a journal";
    } catch (const EKelvarin& E) {
      EXPECT_EQ(E.Kind(), "Exception");
      EXPECT_EQ(E.Message().rfind("Not a Kelvarin flush journal: ", 0), 0u) << E.Message();
    }
  }
}

}  // namespace
