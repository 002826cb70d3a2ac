// What the emulated NVMe drive counted of a run's writes (-health as root):
// the host's writes by its health log against what Kelvarin and its TRIM
// files wrote and against the drive's own trace, no media figures (QEMU 7.2
// keeps neither media log), and -healthdevice naming the controller for a
// folder on a loop device, whose mapping finds no drive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <regex>

#include "vm/vm_group.h"

namespace {

constexpr std::int64_t kMiB = 1 << 20;
// The health log's Data Units Written: thousands of 512-byte sectors, rounded up.
constexpr std::uint64_t kDataUnit = 512000;
constexpr unsigned kHealthLog = 0x02, kEnduranceGroupLog = 0x09, kExtendedLog = 0xC0;
// QEMU's answer to a log it does not keep: Invalid Field in Command, Do Not Retry.
constexpr int kNoSuchLog = 0x4002;
const std::string kNotGiven =
    "Drive: write amplification not given by this drive (no endurance group log, no extended log)";
const std::string kOpening =
    "Health: nvme0 QEMU NVMe Ctrl (serial kelvarin-vm), 50C, media errors 0, spare 0%, used 0%";

// The JSON summary's drive object, as far as these tests read it.
struct TDriveJson {
  std::uint64_t StartUnits = 0, StartCommands = 0, EndUnits = 0, EndCommands = 0;
  std::int64_t HostBytes = -1, HostCommands = -1, KelvarinBytes = -1, TrimFileBytes = -1;
  std::string Tail;  // from media_bytes to the object's end
};

std::optional<TDriveJson> ReadDriveJson(const std::string& AJson) {
  static const std::regex Drive(
      R"re("drive": \{\s*"device": "nvme0",\s*)re"
      R"re("start": \{\s*"data_units_written": (\d+),\s*"host_write_commands": (\d+),[^}]*\},\s*)re"
      R"re("end": \{\s*"data_units_written": (\d+),\s*"host_write_commands": (\d+),[^}]*\},\s*)re"
      R"re("host_bytes": (\d+),\s*"host_write_commands": (\d+),\s*"busy_minutes": 0,\s*)re"
      R"re("kelvarin_bytes": (\d+),\s*"trim_file_bytes": (\d+),\s*([^}]*)\})re");
  std::smatch Match;
  if (!std::regex_search(AJson, Match, Drive)) return std::nullopt;
  TDriveJson Result;
  Result.StartUnits = std::stoull(Match[1]);
  Result.StartCommands = std::stoull(Match[2]);
  Result.EndUnits = std::stoull(Match[3]);
  Result.EndCommands = std::stoull(Match[4]);
  Result.HostBytes = std::stoll(Match[5]);
  Result.HostCommands = std::stoll(Match[6]);
  Result.KelvarinBytes = std::stoll(Match[7]);
  Result.TrimFileBytes = std::stoll(Match[8]);
  Result.Tail = Match[9];
  return Result;
}

// GB as the console prints them: 2^30 bytes, two decimals, a half rounded up.
std::string Gb(std::int64_t ABytes) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.2f",
                std::floor(static_cast<double>(ABytes) / (1 << 30) * 100 + 0.5) / 100);
  return Text;
}

// When the run read the drive's write counters: a health log request that
// the extended log's follows at once (the health worker asks for the health
// log alone).
std::vector<double> CounterReadings(const TVmTrace& ATrace) {
  std::vector<double> Times;
  for (std::size_t I = 1; I < ATrace.LogReads.size(); ++I)
    if (ATrace.LogReads[I].Page == kExtendedLog && ATrace.LogReads[I - 1].Page == kHealthLog)
      Times.push_back(ATrace.LogReads[I - 1].Time);
  return Times;
}

// The writes the drive had completed, by the trace, before ATime.
struct TWritten {
  std::uint64_t Bytes = 0, Commands = 0;
};
TWritten WrittenBefore(const TVmTrace& ATrace, double ATime) {
  TWritten Result;
  for (const TNvmeCommand& C : ATrace.Commands)
    if (C.Op == TNvmeOp::noWrite && C.Status == 0 && C.Completed >= 0 && C.Completed < ATime) {
      Result.Bytes += C.Blocks * kVmBlockSize;
      ++Result.Commands;
    }
  return Result;
}

class VmDriveWrites : public TVmSuite<VmDriveWrites> {
 protected:
  friend class TVmSuite<VmDriveWrites>;
  static std::vector<int> SetupSteps() { return {Mount, MakeLoop}; }
  static void SetUpTestSuite() {
    if (!Group.Plan({2048})) return;
    TVmGuest& Guest = Group.Guest();
    Mount = Guest.AddStep("mount -t ext4 /dev/nvme0n1 /mnt");
    Direct = Guest.AddStep(
        "kelvarin -testpath /mnt/run -totalsize 512M -health -direct -jsonpath /mnt/direct.json");
    // A file system on a loop device over a file on the drive: its folder
    // maps to loop0, no NVMe drive.
    MakeLoop = Guest.AddStep(
        "truncate -s 384M /mnt/loop.img && losetup /dev/loop0 /mnt/loop.img && mke2fs -q /dev/loop0 && "
        "mkdir /loop && mount -t ext2 /dev/loop0 /loop");
    Unmapped = Guest.AddStep("kelvarin -testpath /loop/run -totalsize 128M -health -direct");
    Named = Guest.AddStep(
        "kelvarin -testpath /loop/run -totalsize 128M -healthdevice /dev/nvme0 -direct -jsonpath "
        "/mnt/named.json");
    // Neither a loop device nor the drive's namespace is its controller.
    Refused = Guest.AddStep(
        "ls -a /loop /mnt >/tmp/before && for Device in /dev/loop0 /dev/nvme0n1; do "
        "kelvarin -testpath /loop/refused -healthdevice $Device -jsonpath /loop/refused.json 2>&1; "
        "echo \"exit $?\"; done && ls -a /loop /mnt | cmp - /tmp/before && echo unchanged");
    Guest.AddStep("umount /loop && losetup -d /dev/loop0");
    Group.Run();
  }

  // A root run with the drive's counters: its closing lines, and the JSON
  // summary's figures checked against the run's and against the trace.
  static void ExpectHostWrites(const TVmStepResult& AStep, const std::string& AJsonPath, std::int64_t ABytes,
                               const std::string& AHealthLine) {
    ASSERT_EQ(AStep.ExitCode, 0) << Describe(AStep);
    const auto Lines = OutputLines(AStep.Output);
    ASSERT_GE(Lines.size(), 9u) << Describe(AStep);
    EXPECT_EQ(Lines[4], AHealthLine);
    EXPECT_EQ(Lines[Lines.size() - 3], "Health: 50-50C, throttling none, media errors +0, warnings none");
    EXPECT_EQ(Lines.back(), kNotGiven);

    const auto Json = Guest().ImageFile(AJsonPath);
    ASSERT_TRUE(Json) << AJsonPath;
    const auto Drive = ReadDriveJson(*Json);
    ASSERT_TRUE(Drive) << *Json;
    EXPECT_EQ(Drive->KelvarinBytes, ABytes);
    EXPECT_EQ(Drive->Tail,
              "\"media_bytes\": null,\n    \"write_amplification\": null,\n    \"source\": null,\n    "
              "\"reason\": \"no endurance group log, no extended log\"\n  ");
    // What reached the drive: all Kelvarin wrote, and little besides its
    // TRIM files (the file system's journal and metadata).
    EXPECT_GE(Drive->HostBytes, ABytes);
    EXPECT_LE(Drive->HostBytes, ABytes + Drive->TrimFileBytes + 64 * kMiB);
    EXPECT_EQ(Drive->HostBytes, static_cast<std::int64_t>((Drive->EndUnits - Drive->StartUnits) * kDataUnit));
    EXPECT_EQ(Drive->HostCommands, static_cast<std::int64_t>(Drive->EndCommands - Drive->StartCommands));
    EXPECT_EQ(Lines[Lines.size() - 2], "Drive: the host wrote " + Gb(Drive->HostBytes) + " GB in " +
                                           std::to_string(Drive->HostCommands) + " commands (Kelvarin " +
                                           Gb(ABytes) + " GB, its TRIM files " + Gb(Drive->TrimFileBytes) +
                                           " GB), busy 0 min");

    // The counters are the drive's own: at the first and last reading, the
    // units and commands of every write it had completed since its boot.
    const std::vector<double> Readings = CounterReadings(AStep.Trace);
    ASSERT_GE(Readings.size(), 2u) << Describe(AStep);
    for (std::size_t I = 1; I < Readings.size(); ++I)
      EXPECT_GT(Readings[I] - Readings[I - 1], 0.5) << "counter readings " << I - 1 << " and " << I;
    const TWritten AtStart = WrittenBefore(Guest().Trace(), Readings.front());
    const TWritten AtEnd = WrittenBefore(Guest().Trace(), Readings.back());
    EXPECT_EQ(Drive->StartUnits, (AtStart.Bytes + kDataUnit - 1) / kDataUnit);
    EXPECT_EQ(Drive->EndUnits, (AtEnd.Bytes + kDataUnit - 1) / kDataUnit);
    EXPECT_EQ(Drive->StartCommands, AtStart.Commands);
    EXPECT_EQ(Drive->EndCommands, AtEnd.Commands);
    // Each reading asked for the extended log, which the drive does not
    // keep; with no endurance groups, their log was not asked for.
    for (const TVmLogRead& Read : AStep.Trace.LogReads) {
      EXPECT_NE(Read.Page, kEnduranceGroupLog) << "at " << Read.Time;
      if (Read.Page == kExtendedLog) {
        EXPECT_EQ(Read.Status, kNoSuchLog) << "at " << Read.Time;
      }
    }
  }

  static TVmGroup Group;
  static int Mount, Direct, MakeLoop, Unmapped, Named, Refused;
};

TVmGroup VmDriveWrites::Group;
int VmDriveWrites::Mount, VmDriveWrites::Direct, VmDriveWrites::MakeLoop, VmDriveWrites::Unmapped,
    VmDriveWrites::Named, VmDriveWrites::Refused;

TEST_F(VmDriveWrites, AnUnbufferedRunReachesTheDriveAndItsCountersSayHowMuch) {
  ExpectHostWrites(Guest().Step(Direct), "/direct.json", 512 * kMiB, kOpening);
}

TEST_F(VmDriveWrites, AFolderOnALoopDeviceHasNoDriveUntilItsControllerIsNamed) {
  const TVmStepResult& Unnamed = Guest().Step(Unmapped);
  ASSERT_EQ(Unnamed.ExitCode, 0) << Describe(Unnamed);
  const auto Lines = OutputLines(Unnamed.Output);
  ASSERT_GE(Lines.size(), 7u) << Describe(Unnamed);
  EXPECT_EQ(Lines[4], "Health: not available for /loop/run (not an NVMe drive (loop0))");
  for (const std::string& Line : Lines) EXPECT_NE(Line.rfind("Drive:", 0), 0u) << Line;

  ExpectHostWrites(Guest().Step(Named), "/named.json", 128 * kMiB, kOpening);
  const auto Json = Guest().ImageFile("/named.json");
  ASSERT_TRUE(Json);
  EXPECT_NE(Json->find("\"health\": true,\n"), std::string::npos) << *Json;
  EXPECT_NE(Json->find("\"healthdevice\": \"/dev/nvme0\""), std::string::npos) << *Json;
}

TEST_F(VmDriveWrites, APathThatIsNoControllerIsRefusedBeforeAnythingIsMade) {
  const TVmStepResult& Step = Guest().Step(Refused);
  EXPECT_EQ(Step.ExitCode, 0) << Describe(Step);
  EXPECT_EQ(Step.Output,
            "Exception: -healthdevice /dev/loop0 is not an NVMe controller\nexit 1\n"
            "Exception: -healthdevice /dev/nvme0n1 is not an NVMe controller\nexit 1\nunchanged\n");
}

}  // namespace
