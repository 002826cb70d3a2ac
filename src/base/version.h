// The program's version, as the usage text and the JSON summary give it.
#pragma once

inline constexpr const char* kProgramVersion = "0.03";
inline constexpr const char* kProgramVersionDate = "24 April 2026";
