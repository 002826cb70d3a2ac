#include "run/modes.h"

#include <cstddef>

namespace {
template <class T, std::size_t N, class TMode>
const T* FindMode(const T (&ATable)[N], TMode AMode) {
  for (const T& Entry : ATable)
    if (Entry.Mode == AMode) return &Entry;
  return nullptr;
}
}  // namespace

const char* FlushModeName(int AMode) {
  const TFlushModeName* Name = FindMode(kFlushModeNames, AMode);
  return Name ? Name->Display : "Unknown";
}

const char* ModeOptionName(TTestMode AMode) {
  const TModeName* Name = FindMode(kModeNames, AMode);
  return Name ? Name->Option : "";
}

const char* FlushModeOptionName(TFlushMode AMode) {
  const TFlushModeName* Name = FindMode(kFlushModeNames, AMode);
  return Name ? Name->Option : "";
}

const char* PassModeOptionName(TPassMode AMode) {
  const TPassModeName* Name = FindMode(kPassModeNames, AMode);
  return Name ? Name->Option : "";
}
