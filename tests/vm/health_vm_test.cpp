// -health on the emulated NVMe drive: what the real driver gives root and a
// plain user, a folder with no drive under it, and a critical warning set
// through QEMU's monitor mid-run. The drive's trace shows the log reads.
#include <gtest/gtest.h>

#include <regex>

#include "vm/vm_group.h"

namespace {

// QEMU's controller: its model, the serial the rig gives it, 323 K.
const std::string kDrive = "Health: nvme0 QEMU NVMe Ctrl (serial kelvarin-vm), 50C";
// What its log holds besides: QEMU leaves the available spare at 0.
const std::string kLog = ", media errors 0, spare 0%, used 0%";
constexpr unsigned kHealthLog = 0x02, kExtendedLog = 0xC0;
// QEMU's controller keeps neither log of media writes.
const std::string kNotGiven =
    "Drive: write amplification not given by this drive (no endurance group log, no extended log)";

class VmHealth : public TVmSuite<VmHealth> {
 protected:
  friend class TVmSuite<VmHealth>;
  static std::vector<int> SetupSteps() { return {Mount}; }
  static void SetUpTestSuite() {
    if (!Group.Plan({2048})) return;
    TVmGuest& Guest = Group.Guest();
    Mount = Guest.AddStep(
        "mount -t ext4 /dev/nvme0n1 /mnt && mkdir /mnt/user && chown 1000:1000 /mnt/user && mkdir -p "
        "/dev/shm && "
        "mount -t tmpfs -o mode=1777 tmpfs /dev/shm");
    Root = Guest.AddStep("kelvarin -testpath /mnt/run -totalsize 384M -health -telemetrypath /mnt/t.csv");
    User = Guest.AddStep("kelvarin -testpath /mnt/user/run -totalsize 128M -health", TVmUser::vuUser);
    RamDisk = Guest.AddStep("kelvarin -testpath /dev/shm/run -totalsize 0 -health", TVmUser::vuUser);
    // The only run of a whole GiB: its pre-allocation line tells that the
    // opening reading has been taken, and the warning comes on then.
    Warning = Guest.AddStep("kelvarin -testpath /mnt/warn -totalsize 1G -health");
    if (Guest.Start() && Guest.WaitForOutput("Pre-allocating 1 GB...", 900)) {
      SetAnswer = Guest.Monitor("qom-set /machine/peripheral/nvme0 smart_critical_warning 2");
    }
    Guest.Finish();
  }

  // The run's lines but the "[HEALTH]" ones, which go to AHealthLines, and
  // the "Drive:" lines that close it, which go to ADriveLines; AOptions the
  // Options: line that -health brings.
  static std::vector<std::string> RunLines(const TVmStepResult& AStep, const std::string& AFolder,
                                           const std::string& AOptions,
                                           std::vector<std::string>* AHealthLines = nullptr,
                                           std::vector<std::string>* ADriveLines = nullptr) {
    EXPECT_EQ(AStep.ExitCode, 0) << Describe(AStep);
    auto Lines = OutputLines(AStep.Output);
    std::erase_if(Lines, [&](const std::string& ALine) {
      if (ALine.rfind("[HEALTH] ", 0) != 0) return false;
      if (AHealthLines) AHealthLines->push_back(ALine);
      return true;
    });
    std::vector<std::string> Drive;
    while (!Lines.empty() && Lines.back().rfind("Drive: ", 0) == 0) {
      Drive.insert(Drive.begin(), Lines.back());
      Lines.pop_back();
    }
    if (ADriveLines) *ADriveLines = Drive;
    EXPECT_GE(Lines.size(), 7u) << Describe(AStep);
    if (Lines.size() < 7u) return {};
    EXPECT_EQ(Lines[0], "Safe: Low pressure. 1x TRIM thread. Prealloc.");
    EXPECT_EQ(Lines[1], "Path: " + AFolder);
    EXPECT_EQ(Lines[3], AOptions);
    EXPECT_EQ(Lines[5].rfind("Pre-allocating ", 0), 0u) << Lines[5];
    // Before the summary, after the 1 GiB line of a run that has one.
    const std::string& Closing = Lines[Lines.size() == 9 ? 7 : 6];
    EXPECT_TRUE(std::regex_match(Closing, std::regex(R"(Complete\. Avg: \d+\.\d\d MB/s)"))) << Closing;
    return Lines;
  }

  // A root run's closing lines: what the host wrote by the drive's count,
  // with Kelvarin's AKelvarinGb, and no media figures from QEMU's drive.
  static void ExpectDriveLines(const std::vector<std::string>& ALines, const std::string& AKelvarinGb,
                               const TVmStepResult& AStep) {
    ASSERT_EQ(ALines.size(), 2u) << Describe(AStep);
    EXPECT_TRUE(std::regex_match(
        ALines[0], std::regex(R"(Drive: the host wrote \d+\.\d\d GB in \d+ commands \(Kelvarin )" +
                              AKelvarinGb + R"( GB, its TRIM files \d+\.\d\d GB\), busy 0 min)")))
        << ALines[0];
    EXPECT_EQ(ALines[1], kNotGiven);
  }

  // The health worker's reads: the drive's write counters are read apart
  // (a health log request that the extended log's follows at once).
  static std::vector<double> HealthLogReads(const TVmStepResult& AStep) {
    const std::vector<TVmLogRead>& Reads = AStep.Trace.LogReads;
    std::vector<double> Times;
    for (std::size_t I = 0; I < Reads.size(); ++I)
      if (Reads[I].Page == kHealthLog && (I + 1 == Reads.size() || Reads[I + 1].Page != kExtendedLog))
        Times.push_back(Reads[I].Time);
    return Times;
  }

  static TVmGroup Group;
  static int Mount, Root, User, RamDisk, Warning;
  static std::string SetAnswer;
};

TVmGroup VmHealth::Group;
int VmHealth::Mount, VmHealth::Root, VmHealth::User, VmHealth::RamDisk, VmHealth::Warning;
std::string VmHealth::SetAnswer = "not sent";

TEST_F(VmHealth, AsRootTheLogIsReadOnceASecondAndEveryRowHoldsItsTemperature) {
  const TVmStepResult& Step = Guest().Step(Root);
  std::vector<std::string> Drive;
  const auto Lines = RunLines(Step, "/mnt/run",
                              "Options: -testpath /mnt/run -totalsize 384M -health -telemetrypath /mnt/t.csv",
                              nullptr, &Drive);
  ASSERT_EQ(Lines.size(), 8u) << Describe(Step);
  EXPECT_EQ(Lines[4], kDrive + kLog);
  EXPECT_EQ(Lines[7], "Health: 50-50C, throttling none, media errors +0, warnings none");
  ExpectDriveLines(Drive, "0.38", Step);

  // Three chunks, each row with the drive's 50C and no media errors.
  const auto Csv = Guest().ImageFile("/t.csv");
  ASSERT_TRUE(Csv);
  const std::regex Row(R"(\d{4}-\d\d-\d\dT[\d:.]+,0\.\d{3},\d+,\d+,50,0\r\n)");
  std::size_t Rows = 0;
  for (std::sregex_iterator It(Csv->begin(), Csv->end(), Row), End; It != End; ++It) ++Rows;
  EXPECT_EQ(Rows, 3u) << *Csv;

  // The drive got the health log requests: the opening one, then one a
  // second at most while the run went on.
  const std::vector<double> Reads = HealthLogReads(Step);
  ASSERT_GE(Reads.size(), 3u) << Describe(Step);
  for (std::size_t I = 1; I < Reads.size(); ++I)
    EXPECT_GT(Reads[I] - Reads[I - 1], 0.5) << "log reads " << I - 1 << " and " << I;
}

TEST_F(VmHealth, APlainUserGetsTheTemperatureAloneAndIsToldWhy) {
  const TVmStepResult& Step = Guest().Step(User);
  std::vector<std::string> Drive;
  const auto Lines = RunLines(Step, "/mnt/user/run",
                              "Options: -testpath /mnt/user/run -totalsize 128M -health", nullptr, &Drive);
  ASSERT_EQ(Lines.size(), 8u) << Describe(Step);
  EXPECT_EQ(Lines[4], kDrive + " (media errors and warnings need root)");
  EXPECT_EQ(Lines[7], "Health: 50-50C (media errors and warnings need root)");
  EXPECT_EQ(Drive, std::vector<std::string>{"Drive: host and media writes need root"});
  // The sensor's reads reach the drive as the kernel's own log requests.
  EXPECT_GE(HealthLogReads(Step).size(), 1u) << Describe(Step);
}

TEST_F(VmHealth, AFolderInRamHasNoDriveToRead) {
  const TVmStepResult& Step = Guest().Step(RamDisk);
  std::vector<std::string> Drive;
  const auto Lines =
      RunLines(Step, "/dev/shm/run", "Options: -testpath /dev/shm/run -totalsize 0 -health", nullptr, &Drive);
  ASSERT_EQ(Lines.size(), 7u) << Describe(Step);
  EXPECT_EQ(Lines[4], "Health: not available for /dev/shm/run (no block device under the folder)");
  EXPECT_TRUE(Drive.empty()) << Describe(Step);
}

TEST_F(VmHealth, AWarningSetMidRunIsSaidOnceAndInTheSummary) {
  EXPECT_EQ(SetAnswer, "");
  const TVmStepResult& Step = Guest().Step(Warning);
  std::vector<std::string> Said, Drive;
  const auto Lines =
      RunLines(Step, "/mnt/warn", "Options: -testpath /mnt/warn -totalsize 1G -health", &Said, &Drive);
  ASSERT_EQ(Lines.size(), 9u) << Describe(Step);
  EXPECT_EQ(Lines[4], kDrive + kLog);
  ASSERT_EQ(Said.size(), 1u) << Describe(Step);
  EXPECT_TRUE(std::regex_match(
      Said[0], std::regex(R"(\[HEALTH\] Critical warning 0x02 \(temperature\) at [01]\.\d\dGB)")))
      << Said[0];
  EXPECT_TRUE(std::regex_match(Lines[6], std::regex(R"(Written: 1\.00/1 GB \| \d+ MB/s \| Lat: \d+ms)")))
      << Lines[6];
  EXPECT_EQ(Lines.back(), "Health: 50-50C, throttling none, media errors +0, warnings 0x02 (temperature)");
  ExpectDriveLines(Drive, "1.00", Step);
}

}  // namespace
