#include <algorithm>

#include "platform/files.h"

namespace plat {

namespace {
// A gigabyte a call keeps every count within the call's 32 bits.
constexpr std::size_t kMaxCall = 0x40000000;
}  // namespace

int WriteAll(TFileHandle AFile, const void* AData, std::size_t ASize) {
  const auto* P = static_cast<const char*>(AData);
  while (ASize > 0) {
    std::uint32_t Written = 0;
    const auto Count = static_cast<std::uint32_t>(std::min(ASize, kMaxCall));
    if (int Error = WriteFile(AFile, P, Count, Written)) return Error;
    // No progress and no error would loop for ever.
    if (Written == 0) return kNoProgressError;
    P += Written;
    ASize -= Written;
  }
  return 0;
}

int ReadAll(TFileHandle AFile, void* AData, std::size_t ASize, std::size_t& ARead) {
  auto* P = static_cast<char*>(AData);
  ARead = 0;
  while (ARead < ASize) {
    std::uint32_t Read = 0;
    const auto Count = static_cast<std::uint32_t>(std::min(ASize - ARead, kMaxCall));
    if (int Error = ReadFile(AFile, P + ARead, Count, Read)) return Error;
    if (Read == 0) break;  // the end of the file
    ARead += Read;
  }
  return 0;
}

}  // namespace plat
