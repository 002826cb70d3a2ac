// The command line: options and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TParseResult { prRun, prUsage, prVersion };

// Fills the settings from AArguments (the words after the program name).
// Returns prUsage when the usage text is due, prVersion for -version; a bad
// argument raises "Exception".
TParseResult ParseArguments(const std::vector<std::string>& AArguments);
// Reads the process arguments; prints the usage text or the version and ends
// the process when one is due.
void ParseCommandLine();
void PrintUsage();
