#include "platform/trim.h"

#include "platform/files.h"
#include "platform/win32/text.h"
#include "platform/win32/volume_name.h"

// windows.h comes through text.h.
#include <winioctl.h>

#include <vector>

namespace plat {

namespace {

// The system-wide switch that fsutil shows as DisableDeleteNotify (NTFS).
constexpr const wchar_t* kFileSystemKey = L"SYSTEM\\CurrentControlSet\\Control\\FileSystem";
constexpr const wchar_t* kDeleteNotifyValue = L"DisableDeleteNotification";
constexpr const char* kDeleteNotifyName =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\FileSystem\\DisableDeleteNotification";

}  // namespace

TTrimPath InspectTrimPath(const std::string& AFolder) {
  TTrimPath Result;
  const std::wstring Folder = Wide(FullPath(AFolder));
  std::vector<wchar_t> Volume(Folder.size() + MAX_PATH + 1);
  if (!::GetVolumePathNameW(Folder.c_str(), Volume.data(), static_cast<DWORD>(Volume.size())))
    return UnknownTrimPath(Result, TTrimQuery::tqVolume, AFolder, FailureCode());
  const std::wstring VolumePath = Volume.data();
  Result.Where = Utf8(VolumePath);
  wchar_t FileSystem[MAX_PATH + 1];
  if (::GetVolumeInformationW(VolumePath.c_str(), nullptr, 0, nullptr, nullptr, nullptr, FileSystem,
                              MAX_PATH + 1))
    Result.FileSystem = Utf8(FileSystem);
  const UINT DriveType = ::GetDriveTypeW(VolumePath.c_str());
  if (DriveType == DRIVE_REMOTE || DriveType == DRIVE_RAMDISK) {
    if (Result.FileSystem.empty()) Result.FileSystem = DriveType == DRIVE_REMOTE ? "network" : "RAM disk";
    Result.Verdict = TTrimVerdict::tvNoDrive;
    return Result;
  }

  // Does the device under the volume take TRIM?
  const std::wstring DeviceName = VolumeDeviceName(VolumePath);
  if (DeviceName.empty()) return UnknownTrimPath(Result, TTrimQuery::tqVolume, Result.Where, FailureCode());
  // The user knows the device by its volume's name.
  Result.Device = Result.Where;
  HANDLE Device = ::CreateFileW(DeviceName.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (Device == INVALID_HANDLE_VALUE)
    return UnknownTrimPath(Result, TTrimQuery::tqDevice, Result.Where, FailureCode());
  STORAGE_PROPERTY_QUERY Query = {};
  Query.PropertyId = StorageDeviceTrimProperty;
  Query.QueryType = PropertyStandardQuery;
  DEVICE_TRIM_DESCRIPTOR Trim = {};
  DWORD Returned = 0;
  const BOOL Answered = ::DeviceIoControl(Device, IOCTL_STORAGE_QUERY_PROPERTY, &Query, sizeof Query, &Trim,
                                          sizeof Trim, &Returned, nullptr);
  const int QueryError = Answered ? 0 : FailureCode();
  ::CloseHandle(Device);
  if (!Answered) return UnknownTrimPath(Result, TTrimQuery::tqDevice, Result.Where, QueryError);
  if (Returned < sizeof Trim)
    return UnknownTrimPath(Result, TTrimQuery::tqDevice, Result.Where, ERROR_INVALID_DATA);
  if (!Trim.TrimEnabled) {
    Result.Verdict = TTrimVerdict::tvNotTaken;
    return Result;
  }

  // Does the file system send it on delete? Unset means it does.
  DWORD Disabled = 0;
  DWORD Size = sizeof Disabled;
  const LSTATUS Status = ::RegGetValueW(HKEY_LOCAL_MACHINE, kFileSystemKey, kDeleteNotifyValue,
                                        RRF_RT_REG_DWORD, nullptr, &Disabled, &Size);
  if (Status == ERROR_FILE_NOT_FOUND) {
    Disabled = 0;
  } else if (Status != ERROR_SUCCESS) {
    return UnknownTrimPath(Result, TTrimQuery::tqSetting, kDeleteNotifyName, static_cast<int>(Status));
  }
  Result.Setting = "DisableDeleteNotify = " + std::to_string(Disabled);
  Result.Verdict = Disabled != 0 ? TTrimVerdict::tvSwitchedOff : TTrimVerdict::tvReaches;
  return Result;
}

}  // namespace plat
