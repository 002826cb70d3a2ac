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

}  // namespace plat
