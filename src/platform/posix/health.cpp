#include "platform/health.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/little_endian.h"
#include "platform/posix/nvme_sysfs.h"
#include "platform/posix/small_file.h"
#include "platform/system.h"

namespace plat {

namespace {

constexpr char kNeedRoot[] = "media errors and warnings need root";

std::string TrimEnd(std::string AText) {
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t' || AText.back() == '\n' ||
                            AText.back() == '\r' || AText.back() == '\0'))
    AText.pop_back();
  return AText;
}

std::string Join(const std::string& AFolder, const std::string& AName) {
  if (!AFolder.empty() && AFolder.back() == '/') return AFolder + AName;
  return AFolder + "/" + AName;
}

std::string BaseName(const std::string& APath) {
  return APath.substr(APath.rfind('/') + 1);
}

std::string Parent(const std::string& APath) {
  const std::size_t Slash = APath.rfind('/');
  return Slash == 0 || Slash == std::string::npos ? "/" : APath.substr(0, Slash);
}

bool Exists(const std::string& APath) {
  struct stat Info;
  return ::stat(APath.c_str(), &Info) == 0;
}

std::string CannotRead(const std::string& APath, int AError) {
  return "cannot read " + APath + " (" + SystemErrorText(AError) + ")";
}

// The number after APrefix in names such as "nvme12" or "hwmon3"; -1 for any other name.
long NumberAfter(const std::string& AName, const std::string& APrefix) {
  if (AName.size() <= APrefix.size() || AName.compare(0, APrefix.size(), APrefix) != 0) return -1;
  const std::string Digits = AName.substr(APrefix.size());
  if (Digits.find_first_not_of("0123456789") != std::string::npos || Digits.size() > 9) return -1;
  return std::strtol(Digits.c_str(), nullptr, 10);
}

// The entries APrefix<digits> of a folder, in the order of their numbers.
std::vector<std::string> NumberedEntries(const std::string& AFolder, const std::string& APrefix) {
  std::vector<std::string> Names;
  if (DIR* Folder = ::opendir(AFolder.c_str())) {
    while (const dirent* Entry = ::readdir(Folder))
      if (NumberAfter(Entry->d_name, APrefix) >= 0) Names.push_back(Entry->d_name);
    ::closedir(Folder);
  }
  std::sort(Names.begin(), Names.end(), [&](const std::string& A, const std::string& B) {
    return NumberAfter(A, APrefix) < NumberAfter(B, APrefix);
  });
  return Names;
}

std::string RealPath(const std::string& APath, int& AError) {
  char Real[PATH_MAX];
  if (::realpath(APath.c_str(), Real) == nullptr) {
    AError = errno;
    return {};
  }
  AError = 0;
  return Real;
}

// The controller's temperature sensor: in its own folder since kernel 5.12,
// in its PCI device's before.
std::string FindHwmon(const std::string& AController) {
  for (const std::string& Folder : {AController, Join(AController, "device/hwmon")}) {
    for (const std::string& Name : NumberedEntries(Folder, "hwmon")) {
      const std::string Hwmon = Join(Folder, Name);
      std::string Text;
      if (ReadSmallFile(Join(Hwmon, "name"), Text) == 0 && TrimEnd(Text) == "nvme") return Hwmon;
    }
  }
  return {};
}

std::optional<int> ReadThreshold(const std::string& APath) {
  std::string Text;
  if (ReadSmallFile(APath, Text) != 0) return std::nullopt;
  return MillidegreesToC(Text);
}

// With native multipath the disk belongs to the subsystem, whose controllers
// are its nvme<n> entries: the first live one answers.
std::string LiveController(const std::string& ASubsystem, std::string& AReason) {
  std::string Unreadable;  // the first file that could not be read, should none be live
  for (const std::string& Name : NumberedEntries(ASubsystem, "nvme")) {
    const std::string Entry = Join(ASubsystem, Name);
    int Error = 0;
    const std::string Controller = RealPath(Entry, Error);
    std::string State;
    const std::string StatePath = Join(Error ? Entry : Controller, "state");
    if (!Error) Error = ReadSmallFile(StatePath, State);
    if (!Error && TrimEnd(State) == "live") return Controller;
    if (Error && Unreadable.empty()) Unreadable = CannotRead(Error == ENOENT ? Entry : StatePath, Error);
  }
  AReason = !Unreadable.empty() ? Unreadable : "no live controller in " + BaseName(ASubsystem);
  return {};
}

// Whether the process may send admin commands: the kernel asks for CAP_SYS_ADMIN.
bool MaySendAdminCommands() {
  std::string Status;
  if (ReadSmallFile("/proc/self/status", Status) != 0) return true;  // the ioctl will tell
  std::istringstream Lines(Status);
  std::string Line;
  while (std::getline(Lines, Line))
    if (Line.rfind("CapEff:", 0) == 0) {
      const unsigned long long Caps = std::strtoull(Line.c_str() + 7, nullptr, 16);
      return (Caps >> 21 & 1) != 0;  // CAP_SYS_ADMIN
    }
  return true;
}

// What the controller answered: 0, its NVMe status (positive), or the
// system's refusal as a negative errno.
int AdminCommand(int ADevice, nvme_admin_cmd& ACommand) {
  int Result;
  do Result = ::ioctl(ADevice, NVME_IOCTL_ADMIN_CMD, &ACommand);
  while (Result < 0 && errno == EINTR);
  return Result < 0 ? -errno : Result;
}

constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFF;
constexpr std::size_t kIdentifySize = 4096;

// Get Log Page of ASize bytes (a multiple of 4); ALsi is the log-specific
// identifier (the endurance group of log 0x09).
int GetLogPage(int ADevice, std::uint8_t ALog, std::uint32_t ANsid, std::uint16_t ALsi,
               unsigned char* ABuffer, std::uint32_t ASize) {
  nvme_admin_cmd Command{};
  Command.opcode = 0x02;
  Command.nsid = ANsid;
  Command.addr = reinterpret_cast<std::uintptr_t>(ABuffer);
  Command.data_len = ASize;
  Command.cdw10 = ALog | (ASize / 4 - 1) << 16;  // NUMDL; NUMDU stays 0
  Command.cdw11 = std::uint32_t{ALsi} << 16;
  return AdminCommand(ADevice, Command);
}

int Identify(int ADevice, std::uint8_t ACns, std::uint32_t ANsid, unsigned char* ABuffer) {
  nvme_admin_cmd Command{};
  Command.opcode = 0x06;
  Command.nsid = ANsid;
  Command.addr = reinterpret_cast<std::uintptr_t>(ABuffer);
  Command.data_len = kIdentifySize;
  Command.cdw10 = ACns;
  return AdminCommand(ADevice, Command);
}

bool Denied(int AResult) {
  return AResult == -EACCES || AResult == -EPERM;
}

// The endurance group that holds the namespace, 0 where the controller has
// none (Identify Controller's CTRATT bit 4; Identify Namespace's ENDGID).
std::uint16_t EnduranceGroupOf(int ADevice, unsigned ANsid) {
  std::vector<unsigned char> Data(kIdentifySize);
  if (Identify(ADevice, 0x01, 0, Data.data()) == 0 && (ReadLittle32(Data.data() + 96) & 0x10) == 0) return 0;
  if (ANsid != 0 && Identify(ADevice, 0x00, ANsid, Data.data()) == 0 && ReadLittle16(Data.data() + 102) != 0)
    return ReadLittle16(Data.data() + 102);
  return 1;  // the first group, where the drive does not tell
}

// What a log request's result means for that log.
TLogOutcome Outcome(int AResult) {
  TLogOutcome Outcome;
  if (AResult == 0)
    Outcome.Status = TLogStatus::lsGiven;
  else if (AResult < 0) {
    Outcome.Status = TLogStatus::lsRefused;
    Outcome.Refusal = SystemErrorText(-AResult);
  }
  return Outcome;
}

class TLinuxHealthSource : public THealthSource {
 public:
  TLinuxHealthSource(int ADevice, std::string ATempInput, unsigned ANsid, std::string ANoLog)
      : FDevice(ADevice), FTempInput(std::move(ATempInput)), FNsid(ANsid), FNoLog(std::move(ANoLog)) {}
  ~TLinuxHealthSource() override {
    if (FDevice >= 0) ::close(FDevice);
  }
  TLinuxHealthSource(const TLinuxHealthSource&) = delete;
  TLinuxHealthSource& operator=(const TLinuxHealthSource&) = delete;

  THealthSample Read() override {
    THealthSample Sample;
    if (FDevice >= 0 && !FDenied) Sample.Log = ReadLog();
    if (Sample.Log) Sample.TempC = Sample.Log->CompositeTempC;
    // hwmon's reading makes the kernel fetch the log itself: only without ours.
    if (!Sample.TempC && !FTempInput.empty()) {
      std::string Text;
      if (ReadSmallFile(FTempInput, Text) == 0) Sample.TempC = MillidegreesToC(Text);
    }
    Sample.Read = Sample.TempC.has_value() || Sample.Log.has_value();
    return Sample;
  }

  TWriteCountersRead ReadWriteCounters() override {
    TWriteCountersRead Result;
    alignas(8) unsigned char Buffer[kHealthLogSize] = {};
    const int Health = FDevice >= 0 && !FDenied
                           ? GetLogPage(FDevice, 0x02, kAllNamespaces, 0, Buffer, sizeof Buffer)
                           : -EACCES;
    if (Health != 0) {
      if (Denied(Health) && FDevice >= 0) FDenied = true;
      Result.Reason = Unread(Health);
      return Result;
    }
    const THealthLog Log = *ParseHealthLog(Buffer, sizeof Buffer);
    TWriteCounters& Counters = Result.Counters.emplace();
    Counters.DataUnitsWritten = Log.DataUnitsWritten;
    Counters.HostWriteCommands = Log.HostWriteCommands;
    Counters.BusyMinutes = Log.BusyMinutes;
    ReadGroupLog(Counters);
    Counters.Extended =
        Outcome(GetLogPage(FDevice, kExtendedLogId, kAllNamespaces, 0, Buffer, sizeof Buffer));
    if (Counters.Extended.Status == TLogStatus::lsGiven) {
      if (const auto Extended = ParseExtendedLog(Buffer, sizeof Buffer))
        Counters.Media = *Extended;
      else
        Counters.Extended.Status = TLogStatus::lsOtherLog;
    }
    return Result;
  }

 private:
  std::optional<THealthLog> ReadLog() {
    alignas(8) unsigned char Buffer[kHealthLogSize] = {};
    const int Result = GetLogPage(FDevice, 0x02, kAllNamespaces, 0, Buffer, sizeof Buffer);
    // A positive result is the drive's NVMe status: no log this time.
    if (Result != 0) {
      if (Denied(Result)) FDenied = true;
      return std::nullopt;
    }
    return ParseHealthLog(Buffer, sizeof Buffer);
  }

  // Why the health log's counters are not there, in the words after "host and media writes".
  std::string Unread(int AResult) const {
    if (FDevice < 0) return FNoLog == kNeedRoot ? "need root" : "not read (" + FNoLog + ")";
    if (Denied(AResult)) return "need root";
    if (AResult < 0) return "not read (" + SystemErrorText(-AResult) + ")";
    return "not read (the health log's NVMe status " + std::to_string(AResult) + ")";
  }

  void ReadGroupLog(TWriteCounters& ACounters) {
    if (!FGroup) FGroup = EnduranceGroupOf(FDevice, FNsid);
    if (*FGroup == 0) return;  // lsNotKept: the controller has no endurance groups
    alignas(8) unsigned char Buffer[kDriveLogSize] = {};
    ACounters.EnduranceGroup =
        Outcome(GetLogPage(FDevice, kEnduranceGroupLogId, 0, *FGroup, Buffer, sizeof Buffer));
    if (ACounters.EnduranceGroup.Status == TLogStatus::lsGiven)
      ACounters.Group = *ParseEnduranceGroupLog(Buffer, sizeof Buffer);
  }

  int FDevice;
  std::string FTempInput;               // hwmon's temp1_input; empty when the controller has none
  unsigned FNsid;                       // the folder's namespace; 0 where not known
  std::string FNoLog;                   // why the device is not open for its log (the drive's LogNote)
  bool FDenied = false;                 // the system refuses the log: only the temperature from now on
  std::optional<std::uint16_t> FGroup;  // the namespace's endurance group, once asked
};

}  // namespace

// No sensor reads below absolute zero or above 1000 C: a text outside is no reading.
constexpr long long kLowestMilli = -273000;
constexpr long long kHighestMilli = 1000000;

std::optional<int> MillidegreesToC(const std::string& AText) {
  const char* Start = AText.c_str();
  char* End = nullptr;
  errno = 0;
  const long long Milli = std::strtoll(Start, &End, 10);
  if (End == Start || errno == ERANGE || !TrimEnd(End).empty()) return std::nullopt;
  // Bounded before any arithmetic: the negation of the lowest number is undefined.
  if (Milli < kLowestMilli || Milli > kHighestMilli) return std::nullopt;
  const long long Whole = Milli >= 0 ? (Milli + 500) / 1000 : -((-Milli + 500) / 1000);
  return static_cast<int>(Whole);
}

void DescribeController(TNvmeController& AResult);

TNvmeController FindNvmeController(const std::string& ARoot, unsigned AMajor, unsigned AMinor) {
  TNvmeController Result;
  // The kernel's link names the device's folder; its numbers say nothing more.
  const std::string Link =
      Join(ARoot, "sys/dev/block/" + std::to_string(AMajor) + ":" + std::to_string(AMinor));
  int Error = 0;
  std::string Disk = RealPath(Link, Error);
  if (Error) {
    Result.Reason = CannotRead(Link, Error);
    return Result;
  }
  if (Exists(Join(Disk, "partition"))) Disk = Parent(Disk);
  const std::string DiskName = BaseName(Disk);
  if (DiskName.rfind("dm-", 0) == 0) {
    Result.Reason = "a device-mapper volume (" + DiskName + ")";
    return Result;
  }
  if (DiskName.size() > 2 && DiskName.rfind("md", 0) == 0 && DiskName[2] >= '0' && DiskName[2] <= '9') {
    Result.Reason = "a RAID volume (" + DiskName + ")";
    return Result;
  }
  if (DiskName.rfind("nvme", 0) != 0) {
    Result.Reason = "not an NVMe drive (" + DiskName + ")";
    return Result;
  }

  const std::string Above = Parent(Disk);
  if (NumberAfter(BaseName(Above), "nvme") >= 0) {
    Result.Folder = Above;
  } else if (BaseName(Above).rfind("nvme-subsys", 0) == 0) {
    Result.Folder = LiveController(Above, Result.Reason);
    if (Result.Folder.empty()) return Result;
  } else {
    Result.Reason = "no NVMe controller above " + DiskName;
    return Result;
  }

  DescribeController(Result);
  std::string Nsid;
  if (Result.Reason.empty() && ReadSmallFile(Join(Disk, "nsid"), Nsid) == 0)
    Result.Nsid = static_cast<unsigned>(std::strtoul(Nsid.c_str(), nullptr, 10));
  return Result;
}

// The name, model, serial, hwmon and thresholds of the controller in AResult.Folder.
void DescribeController(TNvmeController& AResult) {
  TNvmeController& Result = AResult;
  THealthDrive& Drive = Result.Drive;
  Drive.Name = BaseName(Result.Folder);
  for (auto [Name, Field] : {std::pair{"model", &Drive.Model}, std::pair{"serial", &Drive.Serial}}) {
    const std::string Path = Join(Result.Folder, Name);
    if (int ReadError = ReadSmallFile(Path, *Field)) {
      Result.Reason = CannotRead(Path, ReadError);
      return;
    }
    *Field = TrimEnd(*Field);
  }
  Result.Hwmon = FindHwmon(Result.Folder);
  if (!Result.Hwmon.empty()) {
    Drive.WarningTempC = ReadThreshold(Join(Result.Hwmon, "temp1_max"));
    Drive.CriticalTempC = ReadThreshold(Join(Result.Hwmon, "temp1_crit"));
  }
}

// Whether APath is /dev/nvme<N>, a character device with the number of sysfs' controller AClass.
bool NamesController(const std::string& ARoot, const std::string& APath, const std::string& AClass) {
  if (Parent(APath) != "/dev" || NumberAfter(BaseName(APath), "nvme") < 0) return false;
  struct stat Device;
  if (::stat(Join(ARoot, APath.substr(1)).c_str(), &Device) != 0 || !S_ISCHR(Device.st_mode)) return false;
  std::string Number;
  return ReadSmallFile(Join(AClass, "dev"), Number) == 0 &&
         TrimEnd(Number) ==
             std::to_string(major(Device.st_rdev)) + ":" + std::to_string(minor(Device.st_rdev));
}

TNvmeController NamedNvmeController(const std::string& ARoot, const std::string& APath) {
  TNvmeController Result;
  const std::string Class = Join(ARoot, "sys/class/nvme/" + BaseName(APath));
  if (!NamesController(ARoot, APath, Class)) {
    Result.Reason = "not an NVMe controller";
    return Result;
  }
  int Error = 0;
  Result.Folder = RealPath(Class, Error);
  if (Error) {
    Result.Reason = CannotRead(Class, Error);
    return Result;
  }
  DescribeController(Result);
  return Result;
}

THealthOpen OpenHealthAt(const std::string& ARoot, unsigned AMajor, unsigned AMinor) {
  return OpenController(ARoot, FindNvmeController(ARoot, AMajor, AMinor));
}

THealthOpen OpenController(const std::string& ARoot, const TNvmeController& AController) {
  THealthOpen Result;
  const TNvmeController& Controller = AController;
  Result.Drive = Controller.Drive;
  if (!Controller.Reason.empty()) {
    Result.Reason = Controller.Reason;
    return Result;
  }
  const std::string Device = Join(ARoot, "dev/" + Controller.Drive.Name);
  int Fd = ::open(Device.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    const int Error = errno;
    Result.Drive.LogNote = Error == EACCES || Error == EPERM
                               ? kNeedRoot
                               : "cannot open " + Device + " (" + SystemErrorText(Error) + ")";
  } else if (!MaySendAdminCommands()) {
    // The device opens for anyone udev lets in; its log only for the administrator.
    ::close(Fd);
    Fd = -1;
    Result.Drive.LogNote = kNeedRoot;
  }
  if (Fd < 0 && Controller.Hwmon.empty()) {
    Result.Reason = "no hwmon temperature sensor, and " + Result.Drive.LogNote;
    return Result;
  }
  Result.Source = std::make_unique<TLinuxHealthSource>(
      Fd, Controller.Hwmon.empty() ? std::string() : Join(Controller.Hwmon, "temp1_input"), Controller.Nsid,
      Result.Drive.LogNote);
  return Result;
}

THealthOpen OpenHealth(const std::string& AFolder) {
  struct stat Folder;
  if (::stat(AFolder.c_str(), &Folder) != 0) {
    const int Error = errno;
    THealthOpen Result;
    Result.Reason = "cannot reach " + AFolder + " (" + SystemErrorText(Error) + ")";
    return Result;
  }
  // Memory, network, btrfs and overlay file systems give their own numbers.
  if (major(Folder.st_dev) == 0) {
    THealthOpen Result;
    Result.Reason = "no block device under the folder";
    return Result;
  }
  return OpenHealthAt("/", major(Folder.st_dev), minor(Folder.st_dev));
}

bool IsNvmeController(const std::string& APath) {
  return NamedNvmeController("/", APath).Reason.empty();
}

THealthOpen OpenHealthDevice(const std::string& APath) {
  return OpenController("/", NamedNvmeController("/", APath));
}

}  // namespace plat
