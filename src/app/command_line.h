// The command line: options, the number reader and the usage text.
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

// The "-totalsize" number forms. Returns false for a text that is no number.
bool ReadInt64(const std::string& AText, std::int64_t& AValue);
// ReadInt64, or a decimal number with a K, M, G or T suffix (2^10 to 2^40),
// optionally followed by B.
bool ReadSize(const std::string& AText, std::int64_t& AValue);

std::string AsciiLower(std::string AText);
