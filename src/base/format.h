// Number formatting for console lines and the telemetry file.
#pragma once

#include <cstdint>
#include <string>

// AValue with ADecimals decimals and ASeparator between the parts, no
// thousands separator; a value exactly halfway is rounded away from zero.
std::string FormatFixed(double AValue, int ADecimals, const std::string& ASeparator);
// The same with the console's decimal separator.
std::string FormatFixed(double AValue, int ADecimals);
// ABytes in GB (2^30 bytes) with ADecimals decimals, as FormatFixed rounds
// them; the caller adds the unit ("1.50" + " GB").
std::string FormatGigabytes(std::int64_t ABytes, int ADecimals, const std::string& ASeparator);
// The same with the console's decimal separator.
std::string FormatGigabytes(std::int64_t ABytes, int ADecimals = 2);
// Rounds to the nearest integer, ties to even; a result outside the signed
// 32-bit range raises "ERangeError".
std::int32_t RoundToInt32(double AValue);
// Narrows with a range check ("ERangeError").
std::int32_t CheckedInt32(std::int64_t AValue);
// Whole seconds as h:mm:ss, the hours as many as they are ("0:00:23", "48:00:00").
std::string FormatClock(std::int64_t ASeconds);
// "1 bad block", "3 bad blocks": the count and the word for it.
std::string Counted(std::int64_t ACount, const char* AOne, const char* AMany);
