// The one include of windows.h, with the UTF-8 and UTF-16 conversions and
// the error code that every Win32 call here reports.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace plat {

std::wstring Wide(const std::string& AText);
std::string Narrow(const std::wstring& AText, UINT ACodePage);
std::string Utf8(const std::wstring& AText);

// The calling thread's last error. A failure whose system code went missing
// still has to read as a failure.
inline int FailureCode(DWORD AFallback = ERROR_GEN_FAILURE) {
  const DWORD Error = ::GetLastError();
  return Error != 0 ? static_cast<int>(Error) : static_cast<int>(AFallback);
}

}  // namespace plat
