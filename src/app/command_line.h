// The command line: options and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TParseResult { prRun, prUsage };

// Fills the settings from AArguments (the words after the program name).
// Returns prUsage when the usage text is due; a bad argument raises
// "Exception".
TParseResult ParseArguments(const std::vector<std::string>& AArguments);
// Reads the process arguments; prints the usage text and ends the process
// when it is due.
void ParseCommandLine();
void PrintUsage();
