#include "run/modes.h"

const char* FlushModeName(int AMode) {
  for (const TFlushModeName& Name : kFlushModeNames)
    if (Name.Mode == AMode) return Name.Display;
  return "Unknown";
}
