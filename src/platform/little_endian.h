// Numbers as drives and drivers lay them out: little-endian, whatever the
// host's order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// The ASize bytes (at most 8) at AData as an unsigned number.
inline std::uint64_t ReadLittle(const unsigned char* AData, std::size_t ASize) {
  std::uint64_t Value = 0;
  for (std::size_t I = ASize; I-- > 0;) Value = Value << 8 | AData[I];
  return Value;
}

inline std::uint16_t ReadLittle16(const unsigned char* AData) {
  return static_cast<std::uint16_t>(ReadLittle(AData, 2));
}

inline std::uint32_t ReadLittle32(const unsigned char* AData) {
  return static_cast<std::uint32_t>(ReadLittle(AData, 4));
}

}  // namespace plat
