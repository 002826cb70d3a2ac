// The name that opens a volume itself, from the path where it is mounted.
#pragma once

#include <string>

namespace plat {

// "\\.\D:" for a drive letter, the volume's GUID name (without its last
// backslash) for a mounted folder; empty when the system does not tell, with
// the thread's last error set.
std::wstring VolumeDeviceName(const std::wstring& AVolumePath);

}  // namespace plat
