// The pressure profiles.
#pragma once

#include <cstdint>
#include <string>

#include "run/modes.h"

struct TTestProfile {
  std::int64_t ChunkSize;
  std::int64_t TrimFileSize;
  std::int32_t TrimWorkerCount;
  std::int32_t TrimPauseMs;
  std::string ProfileText;
};

// The profile of AMode, its text with the preallocation and fragmented-TRIM suffixes.
TTestProfile ChooseProfile(TTestMode AMode, bool ANoPreallocate, bool AFragmentedTrim);
