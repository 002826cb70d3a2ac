// The lines of -health that the run prints itself: the opening one after the
// announcement and the summary after the closing average.
#pragma once

#include <string>

#include "platform/health.h"
#include "workers/health_record.h"

// "Health: nvme0 <model> (serial <serial>), 50C, media errors 0, spare 100%,
// used 0%", or "Health: not available for <folder> (<reason>)".
std::string HealthOpeningLine(const std::string& AFolder, const plat::THealthOpen& AOpen,
                              const plat::THealthSample& AFirst);
// "Health: 41-78C, throttling 2 times (14 s), media errors +0, warnings none".
std::string HealthSummaryLine(const THealthTally& ATally, const plat::THealthDrive& ADrive);
