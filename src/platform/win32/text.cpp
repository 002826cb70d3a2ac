#include "platform/win32/text.h"

namespace plat {

std::wstring Wide(const std::string& AText) {
  if (AText.empty()) return std::wstring();
  int Length = ::MultiByteToWideChar(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), nullptr, 0);
  if (Length <= 0) return std::wstring();
  std::wstring Result(static_cast<std::size_t>(Length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, AText.data(), static_cast<int>(AText.size()), Result.data(), Length);
  return Result;
}

// Flags must stay 0 and the default-character pointers null: code pages such
// as UTF-8 refuse anything else, and the others then use their own default.
std::string Narrow(const std::wstring& AText, UINT ACodePage) {
  if (AText.empty()) return std::string();
  int Length = ::WideCharToMultiByte(ACodePage, 0, AText.data(), static_cast<int>(AText.size()), nullptr, 0,
                                     nullptr, nullptr);
  if (Length <= 0) return std::string();
  std::string Result(static_cast<std::size_t>(Length), '\0');
  ::WideCharToMultiByte(ACodePage, 0, AText.data(), static_cast<int>(AText.size()), Result.data(), Length,
                        nullptr, nullptr);
  return Result;
}

std::string Utf8(const std::wstring& AText) {
  return Narrow(AText, CP_UTF8);
}

}  // namespace plat
