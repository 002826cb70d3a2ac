// UTF-8 and UTF-16 conversions for the Win32 calls.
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

}  // namespace plat
