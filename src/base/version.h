// The program's version, as the usage text and the JSON summary give it.
#pragma once

// The CMake project's version, which the build hands in.
inline constexpr const char* kProgramVersion = KELVARIN_VERSION;
inline constexpr const char* kProgramVersionDate = "24 April 2026";
