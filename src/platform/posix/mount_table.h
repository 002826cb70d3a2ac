// The fields of /proc/self/mountinfo, which the Linux port and its tests read.
#pragma once

#include <string>

namespace plat {

// A field as the kernel writes it: space, tab, newline and backslash come as
// octal escapes.
inline std::string UnescapeMountField(const std::string& AText) {
  std::string Result;
  for (std::size_t I = 0; I < AText.size(); ++I) {
    const std::string Octal = AText.substr(I + 1, 3);
    if (AText[I] == '\\' && Octal.size() == 3 && Octal.find_first_not_of("01234567") == std::string::npos) {
      Result += static_cast<char>(std::stoi(Octal, nullptr, 8));
      I += 3;
    } else {
      Result += AText[I];
    }
  }
  return Result;
}

}  // namespace plat
