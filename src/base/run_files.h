// The names of the run's own files in the test folder, for every layer that
// opens, checks or reports them.
#pragma once

inline constexpr const char* kBigFileName = "bigfile.bin";
inline constexpr const char* kProbeFileName = "probe.tmp";
inline constexpr const char* kJournalFileName = "bigfile.journal";
