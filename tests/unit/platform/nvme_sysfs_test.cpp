#include "platform/posix/nvme_sysfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One entry of a sysfs-like tree: a folder ("d"), a file with its text ("f")
// or a relative link ("l", the text is its target).
struct TNode {
  char Kind;
  std::string Path;
  std::string Text;
};
using TTree = std::vector<TNode>;

const std::string kPci0 = "sys/devices/pci0000:00/0000:00:01.0";
const std::string kPci2 = "sys/devices/pci0000:00/0000:00:02.0";
const std::string kNvme0 = kPci0 + "/nvme/nvme0";

TTree Controller(const std::string& AFolder, const std::string& AState = "live\n") {
  return {{'d', AFolder, ""},
          {'f', AFolder + "/model", "Samsung SSD 980 PRO 1TB                 \n"},
          {'f', AFolder + "/serial", "S5P2NG0R123456      \n"},
          {'f', AFolder + "/state", AState}};
}

TTree operator+(TTree A, const TTree& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The namespace nvme0n1 at 259:0 and its first partition at 259:1.
TTree Plain() {
  return Controller(kNvme0) +
         TTree{{'f', kNvme0 + "/nvme0n1/nvme0n1p1/partition", "1\n"},
               {'l', "sys/dev/block/259:0", "../../devices/pci0000:00/0000:00:01.0/nvme/nvme0/nvme0n1"},
               {'l', "sys/dev/block/259:1",
                "../../devices/pci0000:00/0000:00:01.0/nvme/nvme0/nvme0n1/nvme0n1p1"}};
}

TTree Hwmon(const std::string& AFolder, const std::string& AName) {
  return {{'f', AFolder + "/name", AName + "\n"},
          {'f', AFolder + "/temp1_input", "36850\n"},
          {'f', AFolder + "/temp1_max", "84850\n"},
          {'f', AFolder + "/temp1_crit", "89850\n"}};
}

void Build(const fs::path& ARoot, const TTree& ATree) {
  for (const TNode& Node : ATree) {
    const fs::path Path = ARoot / Node.Path;
    fs::create_directories(Node.Kind == 'd' ? Path : Path.parent_path());
    if (Node.Kind == 'f') WriteFileBytes(Path.string(), Node.Text);
    if (Node.Kind == 'l') fs::create_symlink(Node.Text, Path);
  }
}

struct TFindCase {
  const char* Name;
  TTree Tree;
  unsigned Major, Minor;
  std::string Expected;  // "{root}" stands for the tree's root
};

// The facts found, or the reason, with the tree's root as "{root}".
std::string Describe(const plat::TNvmeController& AFound, const std::string& ARoot) {
  auto Relative = [&](std::string AText) {
    if (const std::size_t At = AText.find(ARoot); At != std::string::npos)
      AText.replace(At, ARoot.size(), "{root}");
    return AText;
  };
  if (!AFound.Reason.empty()) return Relative(AFound.Reason);
  auto Temp = [](const std::optional<int>& AValue) { return AValue ? std::to_string(*AValue) : "-"; };
  const plat::THealthDrive& Drive = AFound.Drive;
  return Drive.Name + " [" + Drive.Model + "] [" + Drive.Serial + "] " + Temp(Drive.WarningTempC) + "/" +
         Temp(Drive.CriticalTempC) + " at " + Relative(AFound.Folder) + " hwmon " +
         (AFound.Hwmon.empty() ? "-" : Relative(AFound.Hwmon));
}

class NvmeSysfsTest : public testing::TestWithParam<TFindCase> {};

TEST_P(NvmeSysfsTest, FindsTheControllerOrSaysWhyNot) {
  TTempDir Dir;
  const std::string Root = fs::canonical(Dir.Path()).string();
  Build(Root, GetParam().Tree);
  EXPECT_EQ(Describe(plat::FindNvmeController(Root, GetParam().Major, GetParam().Minor), Root),
            GetParam().Expected);
}

const std::string kFound = "nvme0 [Samsung SSD 980 PRO 1TB] [S5P2NG0R123456] ";
const std::string kSubsys = "sys/devices/virtual/nvme-subsystem/nvme-subsys0";

INSTANTIATE_TEST_SUITE_P(
    Table, NvmeSysfsTest,
    testing::Values(
        TFindCase{"Namespace", Plain() + Hwmon(kNvme0 + "/hwmon1", "nvme"), 259, 0,
                  kFound + "85/90 at {root}/" + kNvme0 + " hwmon {root}/" + kNvme0 + "/hwmon1"},
        // Kernels 5.5 to 5.11 put the sensor under the PCI device.
        TFindCase{
            "PartitionWithOldHwmon",
            Plain() + TTree{{'l', kNvme0 + "/device", "../.."}} + Hwmon(kPci0 + "/hwmon/hwmon3", "nvme"), 259,
            1, kFound + "85/90 at {root}/" + kNvme0 + " hwmon {root}/" + kNvme0 + "/device/hwmon/hwmon3"},
        TFindCase{"HwmonOfAnotherDriver", Plain() + Hwmon(kNvme0 + "/hwmon0", "acpitz"), 259, 0,
                  kFound + "-/- at {root}/" + kNvme0 + " hwmon -"},
        TFindCase{"NoHwmon", Plain(), 259, 0, kFound + "-/- at {root}/" + kNvme0 + " hwmon -"},
        // Native multipath: the first live controller by number, not nvme0
        // (resetting) nor nvme10 (after nvme2).
        TFindCase{"Multipath",
                  Controller(kPci0 + "/nvme/nvme0", "resetting\n") + Controller(kPci2 + "/nvme/nvme2") +
                      Controller(kPci2 + "/nvme/nvme10") +
                      TTree{{'d', kSubsys + "/nvme0n1", ""},
                            {'l', kSubsys + "/nvme0", "../../../pci0000:00/0000:00:01.0/nvme/nvme0"},
                            {'l', kSubsys + "/nvme2", "../../../pci0000:00/0000:00:02.0/nvme/nvme2"},
                            {'l', kSubsys + "/nvme10", "../../../pci0000:00/0000:00:02.0/nvme/nvme10"},
                            {'l', "sys/dev/block/259:0",
                             "../../devices/virtual/nvme-subsystem/nvme-subsys0/nvme0n1"}},
                  259, 0,
                  "nvme2 [Samsung SSD 980 PRO 1TB] [S5P2NG0R123456] -/- at {root}/" + kPci2 +
                      "/nvme/nvme2 hwmon -"},
        TFindCase{"MultipathWithoutLiveController",
                  Controller(kPci0 + "/nvme/nvme0", "connecting\n") +
                      TTree{{'d', kSubsys + "/nvme0n1", ""},
                            {'l', kSubsys + "/nvme0", "../../../pci0000:00/0000:00:01.0/nvme/nvme0"},
                            {'l', "sys/dev/block/259:0",
                             "../../devices/virtual/nvme-subsystem/nvme-subsys0/nvme0n1"}},
                  259, 0, "no live controller in nvme-subsys0"},
        TFindCase{"DeviceMapper",
                  {{'d', "sys/devices/virtual/block/dm-0", ""},
                   {'l', "sys/dev/block/254:0", "../../devices/virtual/block/dm-0"}},
                  254,
                  0,
                  "a device-mapper volume (dm-0)"},
        TFindCase{"RaidPartition",
                  {{'f', "sys/devices/virtual/block/md0/md0p1/partition", "1\n"},
                   {'l', "sys/dev/block/9:1", "../../devices/virtual/block/md0/md0p1"}},
                  9,
                  1,
                  "a RAID volume (md0)"},
        TFindCase{
            "NotNvme",
            {{'f', "sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/block/sda/sda1/partition", "1\n"},
             {'l', "sys/dev/block/8:1", "../../devices/pci0000:00/0000:00:1f.2/ata1/host0/block/sda/sda1"}},
            8,
            1,
            "not an NVMe drive (sda)"},
        TFindCase{"DanglingLink",
                  {{'l', "sys/dev/block/259:0", "../../devices/pci0000:00/0000:00:01.0/nvme/nvme0/nvme0n1"}},
                  259,
                  0,
                  "cannot read {root}/sys/dev/block/259:0 (No such file or directory)"},
        TFindCase{"UnreadableSerial", TTree{{'d', kNvme0 + "/serial", ""}} + Plain(), 259, 0,
                  "cannot read {root}/" + kNvme0 + "/serial (Is a directory)"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The namespace's id names the endurance group to ask for; a partition's is its disk's.
TEST(NvmeSysfsNsidTest, ReadsTheNamespacesIdWhereSysfsHasIt) {
  for (const auto& [Text, Minor, Expected] :
       {std::tuple{"3\n", 1u, 3u}, std::tuple{"3\n", 0u, 3u}, std::tuple{"", 0u, 0u}}) {
    TTempDir Dir;
    const std::string Root = fs::canonical(Dir.Path()).string();
    TTree Tree = Plain();
    if (*Text) Tree.push_back({'f', kNvme0 + "/nvme0n1/nsid", Text});
    Build(Root, Tree);
    EXPECT_EQ(plat::FindNvmeController(Root, 259, Minor).Nsid, Expected) << "minor " << Minor;
  }
}

TEST(NvmeMillidegreesTest, RoundToWholeDegrees) {
  // Past absolute zero or 1000 C no sensor reads: the text's extremes are no
  // reading, with no arithmetic done on them.
  // clang-format off
  const std::vector<std::pair<std::string, std::optional<int>>> Cases = {
      {"36850\n", 37}, {"36499", 36}, {"36500", 37}, {"0", 0},          {"-499", 0},
      {"-500", -1},    {"", {}},      {"abc", {}},   {"12 degrees", {}},
      {"-273000", -273}, {"-273001", {}}, {"1000000", 1000}, {"1000001", {}}, {"2147483647000", {}},
      {"9223372036854775807", {}}, {"-9223372036854775808", {}}, {"-9223372036854775809", {}}};
  // clang-format on
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(plat::MillidegreesToC(Text), Expected) << Text;
}

struct TOpenCase {
  const char* Name;
  bool Device, Sensor;  // whether the tree has dev/nvme0 and hwmon
  std::string Expected;
};

// A regular file stands in for the controller's device: it opens, and the
// log's ioctl fails on it (ENOTTY), so a reading falls back to hwmon.
class NvmeOpenTest : public testing::TestWithParam<TOpenCase> {};

TEST_P(NvmeOpenTest, OpensTheDeviceAndReadsWhatItCan) {
  TTempDir Dir;
  const std::string Root = fs::canonical(Dir.Path()).string();
  TTree Tree = Plain();
  if (GetParam().Device) Tree.push_back({'f', "dev/nvme0", ""});
  if (GetParam().Sensor) Tree = Tree + Hwmon(kNvme0 + "/hwmon1", "nvme");
  Build(Root, Tree);
  plat::THealthOpen Open = plat::OpenHealthAt(Root, 259, 1);
  std::string Got = Open.Reason.empty() ? "note [" + Open.Drive.LogNote + "]" : Open.Reason;
  if (Open.Source) {
    for (int I = 0; I < 2; ++I) {
      const plat::THealthSample Sample = Open.Source->Read();
      Got += std::string(Sample.Read ? " read" : " failed") + " temp " +
             (Sample.TempC ? std::to_string(*Sample.TempC) : "-") + (Sample.Log ? " log" : " no log");
    }
  }
  if (const std::size_t At = Got.find(Root); At != std::string::npos) Got.replace(At, Root.size(), "{root}");
  EXPECT_EQ(Got, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NvmeOpenTest,
    testing::Values(
        TOpenCase{"DeviceAndSensor", true, true, "note [] read temp 37 no log read temp 37 no log"},
        TOpenCase{
            "SensorOnly", false, true,
            "note [cannot open {root}/dev/nvme0 (No such file or directory)] read temp 37 no log read temp "
            "37 no log"},
        TOpenCase{"DeviceOnly", true, false, "note [] failed temp - no log failed temp - no log"},
        TOpenCase{
            "Neither", false, false,
            "no hwmon temperature sensor, and cannot open {root}/dev/nvme0 (No such file or directory)"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The system's own sysfs: this machine's folders give a drive or a reason.
TEST(NvmeSystemTest, AFolderGivesADriveOrAReason) {
  TTempDir Dir;
  const plat::THealthOpen Open = plat::OpenHealth(Dir.Path().string());
  EXPECT_TRUE(Open.Source != nullptr || !Open.Reason.empty());
  EXPECT_EQ(plat::OpenHealth(Dir.Sub("missing")).Reason,
            "cannot reach " + Dir.Sub("missing") + " (No such file or directory)");
}

}  // namespace
