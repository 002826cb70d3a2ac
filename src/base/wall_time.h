// The wall clock as the summary files give it: ISO 8601 text and Unix time.
#pragma once

#include <string>

#include "platform/system.h"

// A local time in ISO 8601 with milliseconds and its offset from UTC:
// "2026-12-21T23:47:07.881+01:00" ("+00:00" for UTC itself).
std::string FormatIsoTime(const plat::TLocalTime& ATime);
// The same moment in seconds since 1970-01-01T00:00:00Z.
double UnixSeconds(const plat::TLocalTime& ATime);
