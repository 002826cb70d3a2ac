// The operations whose every latency the run keeps, and their names in the
// lines, the JSON summary and the metrics.
#pragma once

#include <string_view>

enum class TOpKind {
  okWrite,
  okFlush,
  okTrimTruncate,
  okTrimWrite,
  okTrimDelete,
  okBigDelete,
  okProbe,
  okRead
};

inline constexpr int kOpKindCount = 8;

// In TOpKind's order.
inline constexpr const char* kOpNames[kOpKindCount] = {
    "write", "flush", "trim_truncate", "trim_write", "trim_delete", "big_delete", "probe", "read"};

inline constexpr const char* OpName(TOpKind AKind) {
  return kOpNames[static_cast<int>(AKind)];
}

// The operation of that name (exact, lower case); false for none.
inline bool FindOpKind(std::string_view AName, TOpKind& AKind) {
  for (int I = 0; I < kOpKindCount; ++I)
    if (AName == kOpNames[I]) {
      AKind = static_cast<TOpKind>(I);
      return true;
    }
  return false;
}
