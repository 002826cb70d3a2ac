#include "platform/win32/volume_name.h"

#include "platform/win32/text.h"

namespace plat {

std::wstring VolumeDeviceName(const std::wstring& AVolumePath) {
  if (AVolumePath.size() == 3 && AVolumePath[1] == L':' && AVolumePath[2] == L'\\')
    return L"\\\\.\\" + AVolumePath.substr(0, 2);
  wchar_t Name[MAX_PATH + 1];
  if (!::GetVolumeNameForVolumeMountPointW(AVolumePath.c_str(), Name, MAX_PATH + 1)) return std::wstring();
  std::wstring Result = Name;
  if (!Result.empty() && Result.back() == L'\\') Result.pop_back();
  return Result;
}

}  // namespace plat
