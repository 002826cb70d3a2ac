// Splits a Windows-style command line into words.
#pragma once

#include <string>
#include <vector>

namespace plat {

// Characters 1 to 32 separate words; a double quote opens a run that lasts to
// the next one (or the end) in which blanks belong to the word; quotes are
// dropped wherever they stand; a backslash is an ordinary character; an empty
// word never occurs. The first word is the program name.
std::vector<std::wstring> SplitCommandLine(const std::wstring& ALine);

}  // namespace plat
