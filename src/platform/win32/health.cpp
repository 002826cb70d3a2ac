#include "platform/health.h"

#include "platform/files.h"
#include "platform/system.h"
#include "platform/win32/nvme_query.h"
#include "platform/win32/text.h"
#include "platform/win32/volume_name.h"

// windows.h comes through text.h.
#include <winioctl.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace plat {

namespace {

// mingw-w64's headers lack the temperature descriptor; the Windows SDK's
// layout under names of our own.
struct TTemperatureInfo {
  WORD Index;
  SHORT Temperature;  // degrees Celsius
  SHORT OverThreshold;
  SHORT UnderThreshold;
  BOOLEAN OverThresholdChangable;
  BOOLEAN UnderThresholdChangable;
  BOOLEAN EventGenerated;
  BYTE Reserved0;
  DWORD Reserved1;
};

struct TTemperatureDataDescriptor {
  DWORD Version;
  DWORD Size;
  SHORT CriticalTemperature;
  SHORT WarningTemperature;
  WORD InfoCount;
  BYTE Reserved0[2];
  DWORD Reserved1[2];
  TTemperatureInfo TemperatureInfo[1];
};

// The byte layouts of nvme_query.h are the system's.
static_assert(offsetof(STORAGE_PROPERTY_QUERY, PropertyId) == kQueryPropertyIdAt);
static_assert(offsetof(STORAGE_PROPERTY_QUERY, QueryType) == kQueryTypeAt);
static_assert(offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters) == kQueryHeaderSize);
static_assert(StorageDeviceProperty == kStorageDeviceProperty);
static_assert(StorageDeviceProtocolSpecificProperty == kStorageProtocolSpecificProperty);
static_assert(StorageDeviceTemperatureProperty == kStorageTemperatureProperty);
static_assert(PropertyStandardQuery == kPropertyStandardQuery);

static_assert(sizeof(STORAGE_PROTOCOL_SPECIFIC_DATA) == kProtocolDataSize);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolType) == kProtocolTypeAt);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, DataType) == kProtocolDataTypeAt);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestValue) == kProtocolRequestValueAt);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestSubValue) ==
              kProtocolRequestSubValueAt);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataOffset) == kProtocolDataOffsetAt);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataLength) == kProtocolDataLengthAt);
static_assert(offsetof(STORAGE_PROTOCOL_SPECIFIC_DATA, ProtocolDataRequestSubValue3) ==
              kProtocolRequestSubValue3At);
static_assert(ProtocolTypeNvme == kProtocolTypeNvme);
static_assert(NVMeDataTypeLogPage == kNvmeDataTypeLogPage);

static_assert(sizeof(STORAGE_PROTOCOL_DATA_DESCRIPTOR) == kProtocolDescriptorSize);
static_assert(offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, Version) == kDescriptorVersionAt);
static_assert(offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, Size) == kDescriptorSizeAt);
static_assert(offsetof(STORAGE_PROTOCOL_DATA_DESCRIPTOR, ProtocolSpecificData) == kDescriptorProtocolDataAt);

static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) == kDeviceProductIdOffsetAt);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) == kDeviceSerialNumberOffsetAt);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == kDeviceBusTypeAt);
static_assert(sizeof(STORAGE_BUS_TYPE) == 4);
static_assert(BusTypeRAID == kBusTypeRaid);
static_assert(BusTypeSpaces == kBusTypeSpaces);
static_assert(BusTypeNvme == kBusTypeNvme);

static_assert(sizeof(TTemperatureInfo) == kTemperatureInfoSize);
static_assert(offsetof(TTemperatureInfo, Index) == kTemperatureInfoIndexAt);
static_assert(offsetof(TTemperatureInfo, Temperature) == kTemperatureInfoValueAt);
static_assert(offsetof(TTemperatureDataDescriptor, CriticalTemperature) == kTemperatureCriticalAt);
static_assert(offsetof(TTemperatureDataDescriptor, WarningTemperature) == kTemperatureWarningAt);
static_assert(offsetof(TTemperatureDataDescriptor, InfoCount) == kTemperatureInfoCountAt);
static_assert(offsetof(TTemperatureDataDescriptor, TemperatureInfo) == kTemperatureHeaderSize);

constexpr const char* kLogNote = "media errors and warnings not given by the driver";
// Room for a temperature header and 62 sensors; a drive has at most 9.
constexpr std::size_t kTemperatureAnswerSize = 1024;
// A device descriptor with its strings; a larger one is asked again at its size.
constexpr std::size_t kDeviceAnswerSize = 1024;
constexpr std::size_t kDeviceAnswerLimit = 65536;

HANDLE Win(const TFile& AFile) {
  return reinterpret_cast<HANDLE>(AFile.Handle());
}

// "<call> on <what>: <the system's words>".
std::string Refused(const std::string& ACall, const std::string& AWhat, int ACode) {
  return ACall + " on " + AWhat + ": " + SystemErrorText(ACode);
}

int OpenDevice(const std::wstring& AName, TFile& AFile) {
  // Access 0 asks for no data: it needs no administrator.
  HANDLE Device =
      ::CreateFileW(AName.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (Device == INVALID_HANDLE_VALUE) return FailureCode();
  AFile.Reset(reinterpret_cast<TFileHandle>(Device));
  return 0;
}

int Ask(const TFile& ADevice, DWORD ACode, const void* AIn, std::size_t AInSize, void* AOut,
        std::size_t AOutSize, std::size_t& AReturned) {
  DWORD Returned = 0;
  AReturned = 0;
  if (!::DeviceIoControl(Win(ADevice), ACode, const_cast<void*>(AIn), static_cast<DWORD>(AInSize), AOut,
                         static_cast<DWORD>(AOutSize), &Returned, nullptr))
    return FailureCode();
  AReturned = Returned;
  return 0;
}

int AskProperty(const TFile& ADevice, std::uint32_t AProperty, std::vector<unsigned char>& AAnswer,
                std::size_t& AReturned) {
  STORAGE_PROPERTY_QUERY Query = {};
  Query.PropertyId = static_cast<STORAGE_PROPERTY_ID>(AProperty);
  Query.QueryType = PropertyStandardQuery;
  return Ask(ADevice, IOCTL_STORAGE_QUERY_PROPERTY, &Query, sizeof Query, AAnswer.data(), AAnswer.size(),
             AReturned);
}

// A log page into ABuffer, request and answer in one; the log's bytes or
// why there are none.
TLogAnswer AskLog(const TFile& ADrive, const TLogQuery& AQuery, TLogQuery& ABuffer, int& AError) {
  ABuffer = AQuery;
  std::size_t Returned = 0;
  AError = Ask(ADrive, IOCTL_STORAGE_QUERY_PROPERTY, ABuffer.data(), ABuffer.size(), ABuffer.data(),
               ABuffer.size(), Returned);
  if (AError != 0) return TLogAnswer();
  return CheckLogAnswer(ABuffer.data(), Returned);
}

TLogAnswer AskHealthLog(const TFile& ADrive, TLogQuery& ABuffer, int& AError) {
  return AskLog(ADrive, HealthLogQuery(), ABuffer, AError);
}

// What became of the request for a log: where given, its bytes in ABuffer.
TLogOutcome AskDriveLog(const TFile& ADrive, std::uint32_t ALog, std::uint32_t ALsi, TLogQuery& ABuffer,
                        const unsigned char*& ALog512) {
  int Error = 0;
  const TLogAnswer Answer = AskLog(ADrive, LogPageQuery(ALog, ALsi), ABuffer, Error);
  TLogOutcome Outcome;
  ALog512 = Answer.Log;
  if (Answer.Log != nullptr) {
    Outcome.Status = TLogStatus::lsGiven;
  } else {
    // The driver tells no NVMe status apart from its own refusals.
    Outcome.Status = TLogStatus::lsRefused;
    Outcome.Refusal = Error != 0 ? SystemErrorText(Error) : Answer.Problem;
  }
  return Outcome;
}

TTemperatureFacts AskTemperature(const TFile& ADrive, std::vector<unsigned char>& AAnswer) {
  std::size_t Returned = 0;
  if (AskProperty(ADrive, kStorageTemperatureProperty, AAnswer, Returned) != 0) return TTemperatureFacts();
  return ReadTemperatureDescriptor(AAnswer.data(), Returned);
}

class TWin32HealthSource final : public THealthSource {
 public:
  // ANoLog: why the driver gives no log; empty when it does.
  TWin32HealthSource(TFile&& ADrive, std::string ANoLog)
      : FDrive(std::move(ADrive)),
        FWithLog(ANoLog.empty()),
        FNoLog(std::move(ANoLog)),
        FTemperature(kTemperatureAnswerSize) {}

  THealthSample Read() override {
    THealthSample Sample;
    if (!FWithLog) {
      const TTemperatureFacts Facts = AskTemperature(FDrive, FTemperature);
      Sample.TempC = Facts.TempC;
      Sample.Read = Facts.TempC.has_value();
      return Sample;
    }
    int Error = 0;
    const TLogAnswer Answer = AskHealthLog(FDrive, FLogQueryBuffer, Error);
    if (Answer.Log == nullptr) return Sample;
    Sample.Log = ParseHealthLog(Answer.Log, kHealthLogSize);
    if (!Sample.Log) return Sample;
    Sample.Read = true;
    Sample.TempC = Sample.Log->CompositeTempC;
    return Sample;
  }

  TWriteCountersRead ReadWriteCounters() override {
    TWriteCountersRead Result;
    if (!FWithLog) {
      Result.Reason = "not given by the driver (" + FNoLog + ")";
      return Result;
    }
    const unsigned char* Log = nullptr;
    const TLogOutcome Health = AskDriveLog(FDrive, kNvmeLogPageHealthInfo, 0, FLogQueryBuffer, Log);
    const auto Parsed = Log != nullptr ? ParseHealthLog(Log, kHealthLogSize) : std::nullopt;
    if (!Parsed) {
      Result.Reason = "not given by the driver (" + Health.Refusal + ")";
      return Result;
    }
    TWriteCounters& Counters = Result.Counters.emplace();
    Counters.DataUnitsWritten = Parsed->DataUnitsWritten;
    Counters.HostWriteCommands = Parsed->HostWriteCommands;
    Counters.BusyMinutes = Parsed->BusyMinutes;
    // The inbox driver gives no namespace's endurance group: the first one.
    Counters.EnduranceGroup = AskDriveLog(FDrive, kEnduranceGroupLogId, 1, FLogQueryBuffer, Log);
    if (Log != nullptr) Counters.Group = *ParseEnduranceGroupLog(Log, kDriveLogSize);
    Counters.Extended = AskDriveLog(FDrive, kExtendedLogId, 0, FLogQueryBuffer, Log);
    if (Log != nullptr) {
      if (const auto Extended = ParseExtendedLog(Log, kDriveLogSize))
        Counters.Media = *Extended;
      else
        Counters.Extended.Status = TLogStatus::lsOtherLog;
    }
    return Result;
  }

 private:
  TFile FDrive;
  bool FWithLog;
  std::string FNoLog;
  TLogQuery FLogQueryBuffer{};
  std::vector<unsigned char> FTemperature;
};

// The disk under a volume, or the reason there is none.
bool DiskOfVolume(const std::wstring& AVolumePath, const std::string& AVolume, DWORD& ADisk,
                  std::string& AReason) {
  const std::wstring DeviceName = VolumeDeviceName(AVolumePath);
  if (DeviceName.empty()) {
    AReason = Refused("GetVolumeNameForVolumeMountPointW", AVolume, FailureCode());
    return false;
  }
  TFile Volume;
  if (const int Error = OpenDevice(DeviceName, Volume); Error != 0) {
    AReason = Refused("CreateFileW", AVolume, Error);
    return false;
  }
  VOLUME_DISK_EXTENTS Extents = {};
  std::size_t Returned = 0;
  const int Error =
      Ask(Volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &Extents, sizeof Extents, Returned);
  if (Error == ERROR_MORE_DATA || (Error == 0 && Extents.NumberOfDiskExtents > 1)) {
    AReason = "a volume over several disks (" + AVolume + ")";
    return false;
  }
  if (Error != 0) {
    AReason = Refused("IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS", AVolume, Error);
    return false;
  }
  if (Returned < sizeof Extents || Extents.NumberOfDiskExtents == 0) {
    AReason = "a volume on no disk (" + AVolume + ")";
    return false;
  }
  ADisk = Extents.Extents[0].DiskNumber;
  return true;
}

// The disk under a folder's volume, or the reason there is none.
bool DiskOfFolder(const std::string& AFolder, DWORD& ADisk, std::string& AReason) {
  const std::string FolderPath = FullPath(AFolder);
  const std::wstring Folder = Wide(FolderPath);
  std::vector<wchar_t> VolumeBuffer(Folder.size() + MAX_PATH + 1);
  if (!::GetVolumePathNameW(Folder.c_str(), VolumeBuffer.data(), static_cast<DWORD>(VolumeBuffer.size()))) {
    AReason = Refused("GetVolumePathNameW", FolderPath, FailureCode());
    return false;
  }
  const std::wstring VolumePath = VolumeBuffer.data();
  const std::string Volume = Utf8(VolumePath);
  const UINT DriveType = ::GetDriveTypeW(VolumePath.c_str());
  if (DriveType == DRIVE_REMOTE) {
    AReason = "a network folder (" + Volume + ")";
    return false;
  }
  if (DriveType == DRIVE_RAMDISK) {
    AReason = "a RAM disk (" + Volume + ")";
    return false;
  }
  return DiskOfVolume(VolumePath, Volume, ADisk, AReason);
}

// The drive's device descriptor, or the reason there is none.
bool AskDeviceFacts(const TFile& ADrive, const std::string& AName, TDeviceFacts& ADevice,
                    std::string& AReason) {
  std::vector<unsigned char> Answer(kDeviceAnswerSize);
  std::size_t Returned = 0;
  int Error = AskProperty(ADrive, kStorageDeviceProperty, Answer, Returned);
  if (Error == 0 && Returned >= sizeof(STORAGE_DESCRIPTOR_HEADER)) {
    const DWORD Size = reinterpret_cast<const STORAGE_DESCRIPTOR_HEADER*>(Answer.data())->Size;
    if (Size > Answer.size() && Size <= kDeviceAnswerLimit) {
      Answer.resize(Size);
      Error = AskProperty(ADrive, kStorageDeviceProperty, Answer, Returned);
    }
  }
  if (Error != 0) {
    AReason = Refused("IOCTL_STORAGE_QUERY_PROPERTY StorageDeviceProperty", AName, Error);
    return false;
  }
  ADevice = ReadDeviceDescriptor(Answer.data(), Returned);
  if (!ADevice.Read) {
    AReason = "a device descriptor of " + std::to_string(Returned) + " bytes (" + AName + ")";
    return false;
  }
  return true;
}

// Whether the device is an NVMe drive of its own, or the reason it is not.
bool OnNvmeBus(const TDeviceFacts& ADevice, const std::string& AName, std::string& AReason) {
  if (ADevice.BusType == kBusTypeRaid || ADevice.BusType == kBusTypeSpaces) {
    AReason = "a RAID volume (" + AName + ")";
    return false;
  }
  if (ADevice.BusType != kBusTypeNvme) {
    char Bus[16];
    std::snprintf(Bus, sizeof Bus, "0x%02X", static_cast<unsigned>(ADevice.BusType));
    AReason = "not an NVMe drive (" + AName + ", bus type " + Bus + ")";
    return false;
  }
  return true;
}

// The drive's thresholds, and its source: the health log where the driver
// passes it on, else the temperature alone; or the reason there is neither.
void ChooseSource(TFile&& ADrive, const std::string& AName, THealthOpen& AResult) {
  // The thresholds once; they also tell whether the temperature alone can be read.
  std::vector<unsigned char> TemperatureAnswer(kTemperatureAnswerSize);
  const TTemperatureFacts Temperature = AskTemperature(ADrive, TemperatureAnswer);
  AResult.Drive.WarningTempC = Temperature.WarningTempC;
  AResult.Drive.CriticalTempC = Temperature.CriticalTempC;

  // One log query tells whether the driver passes it on (Intel RST and VMD
  // answer ERROR_INVALID_FUNCTION).
  TLogQuery LogBuffer{};
  int LogError = 0;
  const TLogAnswer Log = AskHealthLog(ADrive, LogBuffer, LogError);
  if (Log.Log != nullptr && ParseHealthLog(Log.Log, kHealthLogSize)) {
    AResult.Source = std::make_unique<TWin32HealthSource>(std::move(ADrive), std::string());
    return;
  }
  std::string Why = LogError != 0 ? SystemErrorText(LogError) : Log.Problem;
  if (Why.empty()) Why = "an unreadable log";
  if (Temperature.TempC) {
    AResult.Drive.LogNote = kLogNote;
    AResult.Source = std::make_unique<TWin32HealthSource>(std::move(ADrive), Why);
    return;
  }
  AResult.Reason = "no health log or temperature from the driver (" + AName + ": " + Why + ")";
}

}  // namespace

namespace {

// The drive \\.\PhysicalDrive<ADisk>, its facts and its source, or the reason there is none.
THealthOpen OpenDisk(DWORD ADisk) {
  THealthOpen Result;
  const std::string Name = "PhysicalDrive" + std::to_string(ADisk);
  Result.Drive.Name = Name;
  TFile Drive;
  if (const int Error = OpenDevice(L"\\\\.\\PhysicalDrive" + std::to_wstring(ADisk), Drive); Error != 0) {
    Result.Reason = Refused("CreateFileW", Name, Error);
    return Result;
  }
  TDeviceFacts Device;
  if (!AskDeviceFacts(Drive, Name, Device, Result.Reason)) return Result;
  Result.Drive.Model = Device.Model;
  Result.Drive.Serial = Device.Serial;
  if (!OnNvmeBus(Device, Name, Result.Reason)) return Result;
  ChooseSource(std::move(Drive), Name, Result);
  return Result;
}

// The disk number of "\\.\PhysicalDrive<N>" (in any case); false for any other path.
bool DiskOfPath(const std::string& APath, DWORD& ADisk) {
  const std::string Prefix = "\\\\.\\physicaldrive";
  if (APath.size() <= Prefix.size() || APath.size() > Prefix.size() + 3) return false;
  for (std::size_t I = 0; I < Prefix.size(); ++I)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(APath[I]))) != Prefix[I]) return false;
  DWORD Disk = 0;
  for (std::size_t I = Prefix.size(); I < APath.size(); ++I) {
    if (APath[I] < '0' || APath[I] > '9') return false;
    Disk = Disk * 10 + static_cast<DWORD>(APath[I] - '0');
  }
  ADisk = Disk;
  return true;
}

}  // namespace

THealthOpen OpenHealth(const std::string& AFolder) {
  THealthOpen Result;
  DWORD Disk = 0;
  if (!DiskOfFolder(AFolder, Disk, Result.Reason)) return Result;
  return OpenDisk(Disk);
}

bool IsNvmeController(const std::string& APath) {
  DWORD Disk = 0;
  if (!DiskOfPath(APath, Disk)) return false;
  TFile Drive;
  if (OpenDevice(L"\\\\.\\PhysicalDrive" + std::to_wstring(Disk), Drive) != 0) return false;
  TDeviceFacts Device;
  std::string Reason;
  return AskDeviceFacts(Drive, APath, Device, Reason) && OnNvmeBus(Device, APath, Reason);
}

THealthOpen OpenHealthDevice(const std::string& APath) {
  DWORD Disk = 0;
  if (!DiskOfPath(APath, Disk)) {
    THealthOpen Result;
    Result.Reason = "not an NVMe controller";
    return Result;
  }
  return OpenDisk(Disk);
}

}  // namespace plat
